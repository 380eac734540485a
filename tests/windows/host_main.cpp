// Windows test host: loads Ostrelin.dll as the printer driver does, resolves every specified export by
// name, runs the rendering-road and spool-road jobs through them and writes the streams to files; then
// counts the message boxes the library shows for a job with resolution 0 on each road (messages.txt).
// Usage: ostrelin_win_host DLL OUTPUT_DIRECTORY SCRATCH_DIRECTORY
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/windows/rendering_jobs.h"

namespace {

using ostrelin::crosscheck::EngineExports;

// Looks up name in the library and stores it in slot (left null when absent).
template <class Function>
void Resolve(HMODULE library, const char* name, Function* slot) {
  const FARPROC address = GetProcAddress(library, name);
  static_assert(sizeof address == sizeof *slot);
  std::memcpy(slot, &address, sizeof *slot);
}

// The texts of the message boxes the library asked for since the last clear.
std::vector<std::string> gShownMessages;

int WINAPI RecordMessageBox(HWND, LPCSTR text, LPCSTR, UINT) {
  gShownMessages.emplace_back(text != nullptr ? text : "");
  return IDOK;
}

// Points the library's import of user32's MessageBoxA at RecordMessageBox, so that each message box the
// engine shows is counted (and none waits for a click). False when the library imports no MessageBoxA.
bool RecordMessageBoxes(HMODULE library) {
  auto* base = reinterpret_cast<BYTE*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       module->Name != 0; ++module) {
    if (_stricmp(reinterpret_cast<const char*>(base + module->Name), "user32.dll") != 0) continue;
    const DWORD namesAt = module->OriginalFirstThunk != 0 ? module->OriginalFirstThunk : module->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "MessageBoxA") != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) {
        return false;
      }
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(&RecordMessageBox);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DLL OUTPUT_DIRECTORY SCRATCH_DIRECTORY\n", argc > 0 ? argv[0] : "host");
    return 2;
  }
  const std::string outputDirectory = argv[2];
  const std::string scratchDirectory = argv[3];
  // The engine's scratch files go to the scratch directory, where the jobs must leave nothing.
  std::filesystem::create_directories(scratchDirectory);
  for (const char* variable : {"TMP", "TEMP"}) {
    SetEnvironmentVariableA(variable, scratchDirectory.c_str());
    _putenv_s(variable, scratchDirectory.c_str());
  }

  HMODULE library = LoadLibraryA(argv[1]);
  std::ofstream exports(std::filesystem::path(outputDirectory) / "exports.txt",
                        std::ios::binary | std::ios::trunc);
  if (library == nullptr) {
    exports << "load\tfailed\t" << GetLastError() << "\n";
    return 1;
  }
  for (const std::string& name : ostrelin::crosscheck::SpecifiedExportNames()) {
    exports << name << (GetProcAddress(library, name.c_str()) != nullptr ? "\tresolved\n" : "\tmissing\n");
  }
  exports.flush();

  EngineExports engine;
  Resolve(library, "ostrelinInit", &engine.init);
  Resolve(library, "ostrelinGnfToHmapBitInit", &engine.bitInit);
  Resolve(library, "ostrelinGnfToHmapBit", &engine.bitRow);
  Resolve(library, "ostrelinGnfToHmapOctetInit", &engine.octetInit);
  Resolve(library, "ostrelinGnfToHmapOctet", &engine.octetRow);
  Resolve(library, "ostrelinGnfToTdPu2dA", &engine.penUp);
  Resolve(library, "ostrelinGnfToTdPd2dA", &engine.penDown);
  Resolve(library, "ostrelinGnfToTdSetIndexColor", &engine.setColour);
  Resolve(library, "ostrelinGnfToTdEof", &engine.endStrokes);
  Resolve(library, "ostrelinDoBinary", &engine.doBinary);
  Resolve(library, "ostrelinGetBinarySize", &engine.getBinarySize);
  Resolve(library, "ostrelinGetBinary", &engine.getBinary);
  Resolve(library, "ostrelinClean", &engine.clean);
  Resolve(library, "RechercheTailleDePiPgPo", &engine.recordSizes);
  Resolve(library, "debut", &engine.spoolChunk);
  if (!engine.init || !engine.bitInit || !engine.bitRow || !engine.octetInit || !engine.octetRow ||
      !engine.penUp || !engine.penDown || !engine.setColour || !engine.endStrokes || !engine.doBinary ||
      !engine.getBinarySize || !engine.getBinary || !engine.clean || !engine.recordSizes ||
      !engine.spoolChunk) {
    std::fprintf(stderr, "an export the jobs need is missing\n");
    return 1;
  }

  int failures = ostrelin::crosscheck::RunAllJobs(engine, outputDirectory, scratchDirectory);

  // One fatal error, one message box: "ROAD<TAB>COUNT<TAB>TEXT|TEXT..." or "ROAD<TAB>failed<TAB>WHY".
  std::ofstream shown(std::filesystem::path(outputDirectory) / "messages.txt",
                      std::ios::binary | std::ios::trunc);
  if (!RecordMessageBoxes(library)) {
    shown << "import\tfailed\tthe library imports no MessageBoxA\n";
    ++failures;
  } else {
    for (const char* road : {"spool", "render"}) {
      gShownMessages.clear();
      const std::string problem = ostrelin::crosscheck::RunResolutionZeroJob(engine, road, outputDirectory);
      if (!problem.empty()) {
        shown << road << "\tfailed\t" << problem << "\n";
        ++failures;
        continue;
      }
      shown << road << "\t" << gShownMessages.size() << "\t";
      for (size_t i = 0; i < gShownMessages.size(); ++i) shown << (i > 0 ? "|" : "") << gShownMessages[i];
      shown << "\n";
    }
  }
  shown.flush();
  FreeLibrary(library);
  return failures == 0 ? 0 : 1;
}

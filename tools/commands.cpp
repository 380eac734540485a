// The commands of the `ostrelin` program.
#include "tools/commands.h"

#include <iostream>

#include "engine/settings_layout.h"
#include "tools/dump_printer.h"
#include "tools/file_io.h"
#include "tools/render.h"
#include "tools/settings_json.h"
#include "tools/stroke_script.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

// The cap, 1 << 20 = 1,048,576 bytes, is passed to ReadWholeFile by both decode and encode.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// "-" stands for a standard stream, so messages name it "<stdin>" rather than "-".
std::string DisplayName(const std::string& path) { return path == "-" ? "<stdin>" : path; }

// The JSON is indented by two spaces and ends with a newline, and Commit is called only after the
// whole text is written to the stream.
int WriteJson(const Json& json, const std::string& output) {
  OutputFile out(output);
  out.stream() << json.dump(2) << '\n';
  out.Commit();
  return kExitOk;
}

// The JSON form of a record read from name, messages naming the file.
Json JsonOfRecord(const std::vector<uint8_t>& record, const std::string& name) {
  // SettingsToJson's own message does not name the file, so it is rethrown with the same exit
  // status and "name: " in front.
  try {
    return SettingsToJson(record.data());
  } catch (const ToolError& error) {
    throw ToolError(error.exitStatus(), name + ": " + error.what());
  }
}

}  // namespace

int SettingsDefaults(const std::string& road, const std::string& output) {
  // Only "render" selects the rendering-road defaults, and any other road string gets the print
  // defaults.
  const std::vector<uint8_t> record = road == "render" ? DefaultSettingsRecord() : PrintDefaultSettingsRecord();
  return WriteJson(SettingsToJson(record.data()), output);
}

int SettingsShow(const std::string& input, const std::string& output) {
  return WriteJson(JsonOfRecord(LoadSettingsFile(input), DisplayName(input)), output);
}

int SettingsDecode(const std::string& input, const std::string& output) {
  const std::vector<uint8_t> bytes = ReadWholeFile(input, kMaxSettingsFileBytes);
  const std::string name = DisplayName(input);
  // Decode accepts only a raw record and encode accepts only JSON, and both build the record
  // through SettingsFromBytes under the same display name.
  if (LooksLikeSettingsJson(bytes)) throw UsageError(name + ": holds JSON, not a raw settings record");
  return WriteJson(JsonOfRecord(SettingsFromBytes(bytes, name), name), output);
}

int SettingsEncode(const std::string& input, const std::string& output) {
  const std::vector<uint8_t> bytes = ReadWholeFile(input, kMaxSettingsFileBytes);
  const std::string name = DisplayName(input);
  if (!LooksLikeSettingsJson(bytes)) throw UsageError(name + ": not JSON settings");
  const std::vector<uint8_t> record = SettingsFromBytes(bytes, name);
  OutputFile out(output);
  // The record's bytes go out unchanged, with the size cast because write takes a std::streamsize.
  out.stream().write(reinterpret_cast<const char*>(record.data()),
                     static_cast<std::streamsize>(record.size()));
  out.Commit();
  return kExitOk;
}

int Dump(const DumpArguments& arguments) {
  // The printer is told to print every element unless summaryOnly is set, and motionRecordBytes 0
  // leaves the record size to the job header.
  InputFile input(arguments.job);
  const std::unique_ptr<DumpPrinter> printer = arguments.json
                                                   ? MakeJsonPrinter(std::cout, !arguments.summaryOnly)
                                                   : MakeTextPrinter(std::cout, !arguments.summaryOnly);
  DecoderOptions options;
  options.motionRecordBytes = arguments.motionRecordBytes;
  const DecodeSummary summary = DecodeJobStream(input.stream(), *printer, options);
  // A read error is checked before Finish, so a stream cut by I/O throws Failure instead of
  // printing a summary of partial data.
  if (input.stream().bad()) throw Failure(input.path() + ": read error");
  printer->Finish(summary);
  // Standard output is flushed first, so the dump is complete before the problems line appears on
  // standard error.
  std::cout.flush();
  if (!summary.Clean()) {
    std::cerr << "ostrelin: " << input.path() << ": " << summary.Problems() << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ostrelin::tools

// Selection of the platform services: the native ones, or replacements installed by tests and hosts.
#include "platform/platform.h"

namespace ostrelin::platform {
namespace {

// Each slot holds a replacement service, and null means its accessor falls back to the native one.
// Nothing here deletes an installed service, so the installer must keep it alive while it is
// installed.
Files* gFiles = nullptr;
Memory* gMemory = nullptr;
DiskSpace* gDiskSpace = nullptr;
Spooler* gSpooler = nullptr;
MessageSink* gMessages = nullptr;
TraceHook* gTrace = nullptr;
Graphics* gGraphics = nullptr;

// Returns what the slot held before, so a caller can put it back later. Installing nullptr brings
// back the native service.
template <class T>
T* Swap(T*& slot, T* replacement) {
  T* previous = slot;
  slot = replacement;
  return previous;
}

}  // namespace

// A null stream counts as closed. The stream is deleted even when Close fails, and the result of
// Close is what the caller gets.
bool CloseStream(Stream* stream) {
  if (stream == nullptr) return true;
  const bool closed = stream->Close();
  delete stream;
  return closed;
}

// Replacements that leave the later additions to a service alone get the native behaviour for them.
void* Spooler::CreatePrinterDC(const char* name) { return NativeSpooler().CreatePrinterDC(name); }
void Spooler::DeletePrinterDC(void* dc) { NativeSpooler().DeletePrinterDC(dc); }
PolygonBitmap* Graphics::CreatePolygonBitmap(void* printerDC, int32_t width, int32_t height) {
  return NativeGraphics().CreatePolygonBitmap(printerDC, width, height);
}

// Each accessor reads its slot on every call, so a service installed later takes effect on the
// next call. A reference a caller already holds keeps pointing at the old service.
Files& files() { return gFiles != nullptr ? *gFiles : NativeFiles(); }
Memory& memory() { return gMemory != nullptr ? *gMemory : NativeMemory(); }
DiskSpace& diskSpace() { return gDiskSpace != nullptr ? *gDiskSpace : NativeDiskSpace(); }
Spooler& spooler() { return gSpooler != nullptr ? *gSpooler : NativeSpooler(); }
MessageSink& messages() { return gMessages != nullptr ? *gMessages : NativeMessages(); }
TraceHook& trace() { return gTrace != nullptr ? *gTrace : NativeTrace(); }
Graphics& graphics() { return gGraphics != nullptr ? *gGraphics : NativeGraphics(); }

// Each Install returns the service it replaced, which is nullptr when the native one was in use.
Files* InstallFiles(Files* service) { return Swap(gFiles, service); }
Memory* InstallMemory(Memory* service) { return Swap(gMemory, service); }
DiskSpace* InstallDiskSpace(DiskSpace* service) { return Swap(gDiskSpace, service); }
Spooler* InstallSpooler(Spooler* service) { return Swap(gSpooler, service); }
MessageSink* InstallMessages(MessageSink* service) { return Swap(gMessages, service); }
TraceHook* InstallTrace(TraceHook* service) { return Swap(gTrace, service); }
Graphics* InstallGraphics(Graphics* service) { return Swap(gGraphics, service); }

}  // namespace ostrelin::platform

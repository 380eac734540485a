// The platform spooler of the printer application: print jobs written to PAPPL devices.
#include "printer/device_spooler.h"

#include "platform/platform.h"

namespace ostrelin::printer {
namespace {

// From treats a handle as a DevicePrinter only when this value sits in its tag field. The
// destructor clears the field, so a destroyed printer stops matching.
constexpr uint32_t kDevicePrinterTag = 0x4f535056;  // marks a live DevicePrinter

// Each override asks From whether the handle is a DevicePrinter. Any other handle is passed on
// unchanged to the native spooler.
class DeviceSpooler final : public platform::Spooler {
 public:
  bool GetPrinterName(void* printer, std::string* name) override {
    if (DevicePrinter* device = DevicePrinter::From(printer)) {
      *name = device->name();
      return true;
    }
    return native().GetPrinterName(printer, name);
  }
  // Device printers keep no printer data: the profile holds the machine's settings.
  bool GetPrinterData(void* printer, const char* valueName, void* data, uint32_t size,
                      uint32_t* needed) override {
    // Device printers refuse printer data, so callers fall back to the profile's settings.
    if (DevicePrinter::From(printer) != nullptr) return false;
    return native().GetPrinterData(printer, valueName, data, size, needed);
  }
  bool SetPrinterData(void* printer, const char* valueName, uint32_t type, const void* data,
                      uint32_t size) override {
    if (DevicePrinter::From(printer) != nullptr) return false;
    return native().SetPrinterData(printer, valueName, type, data, size);
  }
  // Opening by name always goes to the native spooler, so this never hands out a DevicePrinter.
  void* OpenPrinter(const char* name, uint32_t access) override { return native().OpenPrinter(name, access); }
  bool ClosePrinter(void* printer) override {
    // Closing a device printer succeeds and leaves the DevicePrinter object alive.
    if (DevicePrinter::From(printer) != nullptr) return true;
    return native().ClosePrinter(printer);
  }
  bool WritePrinter(void* printer, const void* data, uint32_t size, uint32_t* written) override {
    if (DevicePrinter* device = DevicePrinter::From(printer)) {
      // On success written is the whole size; a refused write reports 0 bytes, never a partial
      // count.
      const bool ok = device->Write(data, size);
      *written = ok ? size : 0;
      return ok;
    }
    return native().WritePrinter(printer, data, size, written);
  }
  bool AbortPrinter(void* printer) override {
    if (DevicePrinter* device = DevicePrinter::From(printer)) {
      // Only marks the job aborted: bytes already sent to the device stay sent.
      device->Abort();
      return true;
    }
    return native().AbortPrinter(printer);
  }

 private:
  static platform::Spooler& native() { return platform::NativeSpooler(); }
};

// Machines of kind 5 are written through plain file writes to the handle debut gets: for a device
// printer those writes go to its device too.
class DeviceFiles final : public platform::Files {
 public:
  // Everything but WriteFileHandle goes to the native files service unchanged.
  platform::Stream* OpenAnonymousStream() override { return native().OpenAnonymousStream(); }
  platform::Stream* OpenNamedScratchStream(const char* prefix) override {
    return native().OpenNamedScratchStream(prefix);
  }
  platform::LayerFile* CreateLayerFile(const char* prefix) override {
    return native().CreateLayerFile(prefix);
  }
  platform::Stream* OpenOutputFile(const char* name) override { return native().OpenOutputFile(name); }
  bool WriteFileHandle(void* handle, const void* data, uint32_t size) override {
    // A handle that is a DevicePrinter gets the same Write as the spooler path, so both write
    // routes share one byte count and one failure state.
    if (DevicePrinter* device = DevicePrinter::From(handle)) return device->Write(data, size);
    return native().WriteFileHandle(handle, data, size);
  }

 private:
  static platform::Files& native() { return platform::NativeFiles(); }
};

}  // namespace

DevicePrinter::DevicePrinter(pappl_device_t* device, std::string name)
    : tag_(kDevicePrinterTag), device_(device), name_(std::move(name)) {
  pappl_devmetrics_t metrics{};
  papplDeviceGetMetrics(device_, &metrics);
  // Flush compares only the bytes written through this handle. For example, if the device had
  // counted 1000 bytes at start and Write sent 500, the device must now report 1500.
  bytesAtStart_ = metrics.write_bytes;
}

DevicePrinter::~DevicePrinter() { tag_ = 0; }

DevicePrinter* DevicePrinter::From(void* handle) {
  auto* printer = static_cast<DevicePrinter*>(handle);
  return printer != nullptr && printer->tag_ == kDevicePrinterTag ? printer : nullptr;
}

bool DevicePrinter::Write(const void* data, uint32_t size) {
  // After one refused write, every later Write returns false without touching the device, the tail
  // or the copy.
  if (writeFailed_) return false;
  // The tail and the copy get the bytes before the device does, so they also hold bytes the device
  // then refuses.
  tail_.Add(static_cast<const uint8_t*>(data), size);
  if (copy_ != nullptr) copy_->Add(data, size);
  if (papplDeviceWrite(device_, data, size) < 0) {
    writeFailed_ = true;
    return false;
  }
  bytes_ += size;
  return true;
}

bool DevicePrinter::Flush() {
  if (writeFailed_) return false;
  papplDeviceFlush(device_);
  // The device reports no failure of a flush; its count of bytes written does.
  pappl_devmetrics_t metrics{};
  papplDeviceGetMetrics(device_, &metrics);
  // A mismatch means the device took fewer bytes than Write counted, and it marks the handle
  // failed just as a refused write does.
  if (metrics.write_bytes - bytesAtStart_ != bytes_) writeFailed_ = true;
  return !writeFailed_;
}

// Both services are function statics, so calling this again reinstalls the same two objects.
void InstallDeviceSpooler() {
  static DeviceSpooler spooler;
  static DeviceFiles files;
  platform::InstallSpooler(&spooler);
  platform::InstallFiles(&files);
}

}  // namespace ostrelin::printer

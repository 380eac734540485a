// The spooler of this program: the spool road's printer handle is a PAPPL device, and the engine's
// writes to the printer go straight to that device (file, socket or USB).
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <string>

#include "printer/engine_host.h"
#include "printer/last_preview.h"

namespace ostrelin::printer {

// A printer handle for debut: one per job, writing to the job's device.
class DevicePrinter {
 public:
  DevicePrinter(pappl_device_t* device, std::string name);
  ~DevicePrinter();
  DevicePrinter(const DevicePrinter&) = delete;
  DevicePrinter& operator=(const DevicePrinter&) = delete;

  void* handle() { return this; }
  // Writes bytes of a job to the device; false when the device refused them.
  bool Write(const void* data, uint32_t size);
  // Hands the device what it holds back; false when it refused bytes.
  bool Flush();
  // Every byte written from now on is also added to copy (for the preview).
  void KeepCopy(JobCopy* copy) { copy_ = copy; }
  // The engine gave up the current print job.
  void Abort() { aborted_ = true; }

  bool writeFailed() const { return writeFailed_; }
  bool aborted() const { return aborted_; }
  uint64_t bytes() const { return bytes_; }
  const std::string& name() const { return name_; }
  StreamTail& tail() { return tail_; }
  // Starts the next print job of the document.
  void NextJob() {
    aborted_ = false;
    tail_.Clear();
  }

  static DevicePrinter* From(void* handle);

 private:
  uint32_t tag_;
  pappl_device_t* device_;
  std::string name_;
  bool writeFailed_ = false;
  bool aborted_ = false;
  uint64_t bytes_ = 0;       // taken by the device
  size_t bytesAtStart_ = 0;  // the device's count of bytes written when the handle was made
  StreamTail tail_;
  JobCopy* copy_ = nullptr;
};

// Installs the spooler (once, before any job runs): DevicePrinter handles go to their device, every
// other handle to the platform's own spooler.
void InstallDeviceSpooler();

}  // namespace ostrelin::printer

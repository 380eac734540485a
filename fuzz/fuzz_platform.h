// Platform services for the engine's fuzz targets: silent message boxes, a disk and a memory of bounded
// size, so that an input asking for a huge plate ends in a quick "Write file error" or "Memory error"
// rather than filling the machine; and the checks every input must pass afterwards (no engine memory,
// no descriptor and no scratch file left behind).
//
// Two sets of bounds. The small one (the rendering road's script target) keeps every input in a few
// megabytes. The host one (the spool road's targets, which call the engine as a host does) is as large
// as one input can afford: the engine itself puts no bound on the work, scratch and output of a job
// yet, and a few hundred input bytes can ask for gigabytes (fine line patterns, arcs), so the disk,
// the printer output and the largest block stay bounded here, far above what the threshold rounds,
// multi-chunk documents and every layer of a full plate need. There the printers are the POSIX
// spooler's own, opened and closed by the target as a host does; this platform only counts and
// records what reaches them.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ostrelin::fuzz {

struct Limits {
  uint64_t diskBytes;         // all scratch files and the named output file together
  size_t largestBlock;        // the largest engine block the memory hands out
  uint64_t reportedPhysical;  // available physical memory as reported (sizes the row blocks)
  uint64_t printerBytes;      // bytes the printers and file handles take per input (host bounds only)
  bool hostPrinters;          // printers are the POSIX spooler's (else a silent stand-in)
};

// Enough for a plate of a few hundred millimetres at a few hundred dots per inch.
constexpr Limits kSmallLimits{16u << 20, 16u << 20, 8u << 20, 0, false};
// A disk and printer of 256 MB, blocks of up to 256 MB, 64 MB reported free.
constexpr Limits kHostLimits{256u << 20, 256u << 20, 64u << 20, 256u << 20, true};

class Quiet : public platform::MessageSink {
 public:
  void Show(const char* text, uint32_t) override {
    ++shown;
    if (record) texts.emplace_back(text);
  }
  int shown = 0;
  bool record = false;
  std::vector<std::string> texts;
};

// The printer stand-in of the small bounds: takes everything, holds nothing.
class NullSpooler : public platform::Spooler {
 public:
  bool GetPrinterName(void*, std::string* name) override {
    *name = "Fuzz";
    return true;
  }
  bool GetPrinterData(void*, const char*, void*, uint32_t, uint32_t*) override { return false; }
  bool SetPrinterData(void*, const char*, uint32_t, const void*, uint32_t) override { return true; }
  void* OpenPrinter(const char*, uint32_t) override { return this; }
  bool ClosePrinter(void*) override { return true; }
  bool WritePrinter(void*, const void*, uint32_t size, uint32_t* written) override {
    *written = size;
    return true;
  }
  bool AbortPrinter(void*) override { return true; }
};

// Output of the host bounds: the bytes that printers and file handles take in one input are bounded
// and, while recording is on, kept in order.
class OutputBudget {
 public:
  explicit OutputBudget(uint64_t limit) : limit_(limit) {}
  bool Take(const void* data, uint32_t size) {
    if (sent_ + size > limit_) return false;
    sent_ += size;
    if (recording) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      recorded.insert(recorded.end(), bytes, bytes + size);
    }
    return true;
  }
  void Reset() {
    sent_ = 0;
    recorded.clear();
  }
  bool recording = false;
  std::vector<uint8_t> recorded;

 private:
  uint64_t limit_;
  uint64_t sent_ = 0;
};

// The POSIX spooler, with its output bounded by the budget.
class HostSpooler : public platform::Spooler {
 public:
  explicit HostSpooler(OutputBudget* budget) : budget_(budget) {}
  bool GetPrinterName(void* printer, std::string* name) override {
    return native().GetPrinterName(printer, name);
  }
  bool GetPrinterData(void* printer, const char* valueName, void* data, uint32_t size,
                      uint32_t* needed) override {
    return native().GetPrinterData(printer, valueName, data, size, needed);
  }
  bool SetPrinterData(void* printer, const char* valueName, uint32_t type, const void* data,
                      uint32_t size) override {
    return native().SetPrinterData(printer, valueName, type, data, size);
  }
  void* OpenPrinter(const char* name, uint32_t access) override { return native().OpenPrinter(name, access); }
  bool ClosePrinter(void* printer) override { return native().ClosePrinter(printer); }
  bool WritePrinter(void* printer, const void* data, uint32_t size, uint32_t* written) override {
    if (written != nullptr) *written = 0;
    // The handle is looked at first, as the system would: a stale one is a finding, not a refusal.
    if (!native().WritePrinter(printer, data, 0, written)) return false;
    if (!budget_->Take(data, size)) return false;
    return native().WritePrinter(printer, data, size, written);
  }
  bool AbortPrinter(void* printer) override { return native().AbortPrinter(printer); }
  void* CreatePrinterDC(const char* name) override { return native().CreatePrinterDC(name); }
  void DeletePrinterDC(void* dc) override { native().DeletePrinterDC(dc); }

 private:
  static platform::Spooler& native() { return platform::NativeSpooler(); }
  OutputBudget* budget_;
};

// Native memory that refuses blocks above the largest and counts what is outstanding.
class BoundedMemory : public platform::Memory {
 public:
  explicit BoundedMemory(const Limits& limits) : limits_(limits) {}
  void* Allocate(size_t size, bool zeroFill) override {
    if (size > limits_.largestBlock) return nullptr;
    void* block = platform::NativeMemory().Allocate(size, zeroFill);
    if (block != nullptr) ++outstanding;
    return block;
  }
  void Free(void* block) override {
    if (block != nullptr) --outstanding;
    platform::NativeMemory().Free(block);
  }
  uint64_t AvailablePhysical() override { return limits_.reportedPhysical; }
  long outstanding = 0;

 private:
  Limits limits_;
};

// The space every file takes on the bounded disk: the furthest byte written. A write that would take
// the disk beyond its size fails as on a full disk.
class DiskSpace {
 public:
  explicit DiskSpace(uint64_t size) : size_(size) {}
  bool Grow(uint64_t* extent, uint64_t end) {
    if (end <= *extent) return true;
    if (used_ - *extent + end > size_) return false;
    used_ += end - *extent;
    *extent = end;
    return true;
  }
  void Release(uint64_t extent) { used_ -= extent; }

 private:
  uint64_t size_;
  uint64_t used_ = 0;
};

class BoundedLayer : public platform::LayerFile {
 public:
  BoundedLayer(platform::LayerFile* inner, DiskSpace* disk) : inner_(inner), disk_(disk) {}
  ~BoundedLayer() override {
    disk_->Release(extent_);
    delete inner_;
  }
  bool WriteAt(const void* data, uint32_t size, uint64_t offset) override {
    return disk_->Grow(&extent_, offset + size) && inner_->WriteAt(data, size, offset);
  }
  bool ReadAt(void* data, uint32_t size, uint64_t offset) override {
    return inner_->ReadAt(data, size, offset);
  }

 private:
  platform::LayerFile* inner_;
  DiskSpace* disk_;
  uint64_t extent_ = 0;
};

class BoundedStream : public platform::Stream {
 public:
  BoundedStream(platform::Stream* inner, DiskSpace* disk) : inner_(inner), disk_(disk) {}
  ~BoundedStream() override {
    disk_->Release(extent_);
    delete inner_;
  }
  size_t Write(const void* data, size_t size) override {
    const int64_t at = inner_->Tell();
    if (at < 0 || !disk_->Grow(&extent_, static_cast<uint64_t>(at) + size)) return 0;
    return inner_->Write(data, size);
  }
  size_t Read(void* data, size_t size) override { return inner_->Read(data, size); }
  bool Seek(int64_t offset, int origin) override { return inner_->Seek(offset, origin); }
  int64_t Tell() override { return inner_->Tell(); }
  bool Close() override { return inner_->Close(); }

 private:
  platform::Stream* inner_;
  DiskSpace* disk_;
  uint64_t extent_ = 0;
};

class BoundedDisk : public platform::Files {
 public:
  BoundedDisk(const Limits& limits, OutputBudget* budget) : space_(limits.diskBytes), budget_(budget) {}
  platform::Stream* OpenAnonymousStream() override {
    return Wrap(platform::NativeFiles().OpenAnonymousStream());
  }
  platform::Stream* OpenNamedScratchStream(const char* prefix) override {
    return Wrap(platform::NativeFiles().OpenNamedScratchStream(prefix));
  }
  platform::LayerFile* CreateLayerFile(const char* prefix) override {
    platform::LayerFile* inner = platform::NativeFiles().CreateLayerFile(prefix);
    return inner == nullptr ? nullptr : new BoundedLayer(inner, &space_);
  }
  // Named output files would land wherever the input points: only the one the target's settings
  // name is opened, on the bounded disk; any other is refused, as an unwritable path is.
  platform::Stream* OpenOutputFile(const char* name) override {
    if (outputFile.empty() || name == nullptr || outputFile != name) return nullptr;
    return Wrap(platform::NativeFiles().OpenOutputFile(name));
  }
  bool WriteFileHandle(void* handle, const void* data, uint32_t size) override {
    if (budget_ == nullptr) return true;
    return budget_->Take(data, size) && platform::NativeFiles().WriteFileHandle(handle, data, size);
  }
  std::string outputFile;

 private:
  platform::Stream* Wrap(platform::Stream* stream) {
    return stream == nullptr ? nullptr : new BoundedStream(stream, &space_);
  }
  DiskSpace space_;
  OutputBudget* budget_;
};

inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

inline std::string MakeDirectory(const char* base, const char* name) {
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + name;
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

inline int DirectoryEntries(const std::string& path) {
  int entries = 0;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++entries;
    }
    ::closedir(dir);
  }
  return entries;
}

// Installs the services once and gives the process its own scratch directory (and, with the host
// bounds, a directory for the named output file).
struct Platform {
  explicit Platform(const Limits& limits = kSmallLimits)
      : budget(limits.printerBytes),
        hostSpooler(&budget),
        memory(limits),
        disk(limits, limits.hostPrinters ? &budget : nullptr) {
    const char* base = std::getenv("TMPDIR");
    if (limits.hostPrinters) outputDir = MakeDirectory(base, "ostrelin-fuzz-out-XXXXXX");
    scratchDir = MakeDirectory(base, "ostrelin-fuzz-XXXXXX");
    ::setenv("TMPDIR", scratchDir.c_str(), 1);
    platform::InstallMessages(&quiet);
    platform::InstallSpooler(limits.hostPrinters ? static_cast<platform::Spooler*>(&hostSpooler)
                                                 : &nullSpooler);
    platform::InstallMemory(&memory);
    platform::InstallFiles(&disk);
  }

  // What every input must leave as it found: engine memory, descriptors, the scratch directory.
  void CheckClean(int descriptorsBefore) {
    if (memory.outstanding != 0) {
      std::fprintf(stderr, "%ld engine blocks left\n", memory.outstanding);
      std::abort();
    }
    if (OpenDescriptors() != descriptorsBefore) {
      std::fprintf(stderr, "descriptors: %d before, %d after\n", descriptorsBefore, OpenDescriptors());
      std::abort();
    }
    if (const int entries = DirectoryEntries(scratchDir); entries != 0) {
      std::fprintf(stderr, "%d scratch files left in %s\n", entries, scratchDir.c_str());
      std::abort();
    }
  }

  Quiet quiet;
  NullSpooler nullSpooler;
  OutputBudget budget;
  HostSpooler hostSpooler;
  BoundedMemory memory;
  BoundedDisk disk;
  std::string scratchDir;
  std::string outputDir;
};

}  // namespace ostrelin::fuzz

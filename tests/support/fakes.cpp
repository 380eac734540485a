// Fake platform services for fault injection.
#include "support/fakes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ostrelin::test {
namespace {

// Passes through to a native stream until a write budget is spent.
class BudgetStream : public platform::Stream {
 public:
  // Takes ownership of inner, which the destructor deletes. number is this stream's slot in the
  // order streams were handed out, and is recorded in diskWriteTargets for each write.
  BudgetStream(platform::Stream* inner, FailingFiles* owner, int number)
      : inner_(inner), owner_(owner), number_(number) {}
  ~BudgetStream() override { delete inner_; }
  size_t Write(const void* data, size_t size) override {
    // A write hit by the per-operation fault never reaches TakeWrite, so it spends no write budget
    // and adds nothing to diskWrites. With faultShort set, a 10-byte write passes 5 bytes to the
    // native stream.
    if (!owner_->TakeOp(FailingFiles::kWrite)) return owner_->faultShort ? inner_->Write(data, size / 2) : 0;
    if (!owner_->TakeWrite(&owner_->streamWritesBeforeFailure, number_, size)) return 0;
    return inner_->Write(data, size);
  }
  size_t Read(void* data, size_t size) override {
    if (!owner_->TakeOp(FailingFiles::kRead)) return owner_->faultShort ? inner_->Read(data, size / 2) : 0;
    return inner_->Read(data, size);
  }
  bool Seek(int64_t offset, int origin) override {
    // The && short-circuits, so a faulted seek never moves the native stream.
    return owner_->TakeOp(FailingFiles::kSeek) && inner_->Seek(offset, origin);
  }
  int64_t Tell() override { return owner_->TakeOp(FailingFiles::kTell) ? inner_->Tell() : -1; }
  bool Close() override {
    // The native close runs before the fault check, so a close reported as failed still releases
    // the file.
    const bool closed = inner_->Close();
    return owner_->TakeOp(FailingFiles::kClose) && closed;
  }

 private:
  platform::Stream* inner_;
  FailingFiles* owner_;
  int number_;
};

// Wraps a native layer file so block writes draw on the layer and disk budgets and block reads
// draw on the layer read budget. It has no per-operation fault.
class BudgetLayer : public platform::LayerFile {
 public:
  BudgetLayer(platform::LayerFile* inner, FailingFiles* owner) : inner_(inner), owner_(owner) {}
  ~BudgetLayer() override { delete inner_; }
  bool WriteAt(const void* data, uint32_t size, uint64_t offset) override {
    // The size is recorded before the budget check, so failed writes also appear in
    // layerWriteSizes.
    owner_->layerWriteSizes.push_back(size);
    // A target of -1 marks a layer write in diskWriteTargets.
    if (!owner_->TakeWrite(&owner_->layerWritesBeforeFailure, -1, size)) return false;
    return inner_->WriteAt(data, size, offset);
  }
  bool ReadAt(void* data, uint32_t size, uint64_t offset) override {
    if (!FailingFiles::TakeRead(&owner_->layerReadsBeforeFailure)) return false;
    return inner_->ReadAt(data, size, offset);
  }

 private:
  platform::LayerFile* inner_;
  FailingFiles* owner_;
};

}  // namespace

// Installing saves the service that was active, and the destructor puts it back. Fakes destroyed
// in reverse order of construction therefore leave the original service installed.
FailingFiles::FailingFiles() : previous_(platform::InstallFiles(this)) {}
FailingFiles::~FailingFiles() { platform::InstallFiles(previous_); }

bool FailingFiles::TakeWrite(int* ownBudget, int target, uint64_t size) {
  // The attempt and its target are counted before any check, so failed writes are counted too.
  ++diskWrites;
  diskWriteTargets.push_back(target);
  // Overflowing the capacity zeroes diskWritesBeforeFull, which fails this write and every later
  // one. Example: with capacity 100 and 90 bytes written, a 20-byte write fails, and a later
  // 5-byte write also fails.
  if (diskCapacity != 0 && diskBytesWritten + size > diskCapacity) diskWritesBeforeFull = 0;
  // Both budgets are checked before either is spent, so a refused write spends neither and adds no
  // bytes. Negative budgets mean unlimited and are never decremented.
  if (*ownBudget == 0 || diskWritesBeforeFull == 0) return false;
  diskBytesWritten += size;
  if (*ownBudget > 0) --*ownBudget;
  if (diskWritesBeforeFull > 0) --diskWritesBeforeFull;
  return true;
}

// The left operand always runs first, so each call counts its kind. Only the call whose
// pre-increment count equals faultAt for kind faultOp returns false. Example: with faultOp kRead
// and faultAt 2, the third read across all streams fails. faultAt -1 never matches.
bool FailingFiles::TakeOp(StreamOp op) { return streamOps[op]++ != faultAt || op != faultOp; }

bool FailingFiles::TakeRead(int* budget) {
  // A budget of 0 refuses the read. A negative budget never runs out.
  if (*budget == 0) return false;
  if (*budget > 0) --*budget;
  return true;
}

platform::Stream* FailingFiles::Count(platform::Stream* stream) {
  if (stream == nullptr) return nullptr;
  if (streamsBeforeFailure == 0) {
    // The native stream is closed so a refused open leaves no file behind. A refused stream takes
    // no number.
    platform::CloseStream(stream);
    return nullptr;
  }
  if (streamsBeforeFailure > 0) --streamsBeforeFailure;
  return new BudgetStream(stream, this, streamsOpened_++);
}

platform::Stream* FailingFiles::OpenAnonymousStream() {
  // A set fail flag skips the native open entirely.
  return failAnonymous ? nullptr : Count(platform::NativeFiles().OpenAnonymousStream());
}
platform::Stream* FailingFiles::OpenNamedScratchStream(const char* prefix) {
  return failNamed ? nullptr : Count(platform::NativeFiles().OpenNamedScratchStream(prefix));
}
platform::LayerFile* FailingFiles::CreateLayerFile(const char* prefix) {
  if (failLayerCreate) return nullptr;
  platform::LayerFile* inner = platform::NativeFiles().CreateLayerFile(prefix);
  return inner == nullptr ? nullptr : new BudgetLayer(inner, this);
}
platform::Stream* FailingFiles::OpenOutputFile(const char* name) {
  return Count(platform::NativeFiles().OpenOutputFile(name));
}
// The handle is ignored and nothing reaches a file. The bytes are kept in memory. These writes
// share streamWritesBeforeFailure with the streams, but not the disk budget or capacity.
bool FailingFiles::WriteFileHandle(void*, const void* data, uint32_t size) {
  ++fileHandleWrites;
  if (streamWritesBeforeFailure == 0) return false;
  if (streamWritesBeforeFailure > 0) --streamWritesBeforeFailure;
  const auto* bytes = static_cast<const uint8_t*>(data);
  fileHandleBytes.insert(fileHandleBytes.end(), bytes, bytes + size);
  return true;
}

MemorySpooler::MemorySpooler() : printerHandle(&printerTag_), previous_(platform::InstallSpooler(this)) {}
MemorySpooler::~MemorySpooler() { platform::InstallSpooler(previous_); }

bool MemorySpooler::GetPrinterName(void* printer, std::string* name) {
  if (printer != printerHandle) return false;
  *name = "Engraver";
  return true;
}
// needed is set before the size check, so a caller whose buffer is too small still learns the
// size: a stored 12-byte value read into 8 bytes gives needed 12 and false. A missing value leaves
// needed untouched.
bool MemorySpooler::GetPrinterData(void*, const char* valueName, void* out, uint32_t size, uint32_t* needed) {
  if (failDataReads) return false;
  const auto found = data.find(valueName);
  if (found == data.end()) return false;
  if (needed != nullptr) *needed = static_cast<uint32_t>(found->second.size());
  if (found->second.size() > size) return false;
  std::memcpy(out, found->second.data(), found->second.size());
  return true;
}
bool MemorySpooler::SetPrinterData(void* printer, const char* valueName, uint32_t type, const void* bytes,
                                   uint32_t size) {
  // Only a handle opened by name may change the data.
  if (printer == printerHandle || failDataWrites) return false;
  const auto* begin = static_cast<const uint8_t*>(bytes);
  // Replaces any earlier value for this name. The type is kept separately in types.
  data[valueName].assign(begin, begin + size);
  types[valueName] = type;
  return true;
}
void* MemorySpooler::OpenPrinter(const char* name, uint32_t access) {
  if (std::strcmp(name, "Engraver") != 0) return nullptr;
  lastAccess = access;
  ++opened;
  // Tokens are counted up from a base, so the first open returns the base plus 1. Only a matching
  // name counts as an open or updates lastAccess.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + opened));
}
bool MemorySpooler::ClosePrinter(void*) {
  // Every handle is accepted, so opened and closed can be compared for balance.
  ++closed;
  return true;
}
bool MemorySpooler::WritePrinter(void*, const void* bytes, uint32_t size, uint32_t* written) {
  ++writeCalls;
  // Reaching zero latches failWrites, so every later call fails too. Example: with a budget of 2,
  // the first two calls succeed and the third fails.
  if (writesBeforeFailure == 0) failWrites = true;
  if (writesBeforeFailure > 0) --writesBeforeFailure;
  if (failWrites) {
    *written = 0;
    return false;
  }
  const auto* begin = static_cast<const uint8_t*>(bytes);
  job.insert(job.end(), begin, begin + size);
  *written = size;
  return true;
}
bool MemorySpooler::AbortPrinter(void*) {
  if (failAbort) return false;
  job.clear();
  return true;
}

void* MemorySpooler::CreatePrinterDC(const char* name) {
  if (name == nullptr || std::strcmp(name, "Engraver") != 0) return nullptr;
  void* dc = reinterpret_cast<void*>(static_cast<uintptr_t>(0x2000 + ++dcsMade));
  liveDCs.push_back(dc);
  return dc;
}
void MemorySpooler::DeletePrinterDC(void* dc) {
  // Deleting an unknown or already deleted context is counted in unknownDCDeletes rather than
  // treated as an error.
  const auto found = std::find(liveDCs.begin(), liveDCs.end(), dc);
  if (found == liveDCs.end()) {
    ++unknownDCDeletes;
    return;
  }
  liveDCs.erase(found);
}

FailingMemory::FailingMemory(size_t minimum)
    : minimumSize(minimum), previous_(platform::InstallMemory(this)) {}
FailingMemory::~FailingMemory() { platform::InstallMemory(previous_); }
void* FailingMemory::Allocate(size_t size, bool zeroFill) {
  const std::lock_guard<std::mutex> hold(lock_);
  sizes.push_back(size);
  // The lock makes sizes.size() - 1 this call's own index even when threads race. Example: with
  // failOnly 3, the fourth allocation fails. Refused allocations do not raise outstanding.
  if (size >= minimumSize || static_cast<int>(sizes.size()) - 1 == failOnly) return nullptr;
  void* block = platform::NativeMemory().Allocate(size, zeroFill);
  if (block != nullptr) ++outstanding;
  return block;
}
void FailingMemory::Free(void* block) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Freeing null leaves outstanding unchanged, but null is still passed to the native Free.
  if (block != nullptr) --outstanding;
  platform::NativeMemory().Free(block);
}
uint64_t FailingMemory::AvailablePhysical() {
  return reportedPhysical != 0 ? reportedPhysical : platform::NativeMemory().AvailablePhysical();
}

FakeDiskSpace::FakeDiskSpace(uint64_t free) : freeBytes(free), previous_(platform::InstallDiskSpace(this)) {}
FakeDiskSpace::~FakeDiskSpace() { platform::InstallDiskSpace(previous_); }
bool FakeDiskSpace::FreeTemporaryBytes(uint64_t* bytes) {
  // Queries are counted even when the space is unknown, and in that case *bytes is left untouched.
  ++queries;
  if (!known) return false;
  *bytes = freeBytes;
  return true;
}

CapturedTrace::CapturedTrace() : previous_(platform::InstallTrace(this)) {}
CapturedTrace::~CapturedTrace() { platform::InstallTrace(previous_); }
void CapturedTrace::Trace(const char* text) { texts.emplace_back(text); }

std::vector<std::string> OpenDescriptors() {
  std::vector<std::string> open;
  // If /proc is unavailable, this returns an empty list.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return open;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // Skips "." and ".." and the descriptor opendir itself holds, which would otherwise look like
    // an open file.
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not add a terminator, so only length bytes are used. A failed or empty read
    // shows "?".
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    open.push_back(std::string(entry->d_name) + " -> " + (length > 0 ? std::string(target, length) : "?"));
  }
  ::closedir(dir);
  // Sorting gives a stable order, so two lists can be compared directly.
  std::sort(open.begin(), open.end());
  return open;
}

}  // namespace ostrelin::test

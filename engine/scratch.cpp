// Scratch streams, layer files, the underlay buffer and the unit conversions.
#include "engine/scratch.h"

#include <cerrno>

#include "engine/error.h"

namespace ostrelin {

// Hundredths of a millimetre, 2540 to the inch, become dots. For example, 2540 at 600 dpi gives
// 600, and 1 at 600 dpi gives 0.236, which rounds to 0.
int32_t DotsFromHmm(double lengthHmm, float resolutionDpi) {
  return RoundHalfAway(lengthHmm * static_cast<double>(resolutionDpi) / 2540.0);
}

// Plotter units, 1016 to the inch, become dots. For example, 508 at 300 dpi gives exactly 150, and
// 1 at 300 dpi gives 0.295, which rounds to 0.
int32_t DotsFromPlu(double lengthPlu, float resolutionDpi) {
  return RoundHalfAway(lengthPlu * static_cast<double>(resolutionDpi) / 1016.0);
}

// The named stream is tried only when no anonymous one is given. The error shows only when both
// fail, and the caller decides what nullptr means for it.
platform::Stream* OpenScratchStream(const Context& ctx) {
  platform::Files& files = platform::files();
  if (platform::Stream* stream = files.OpenAnonymousStream()) return stream;
  if (platform::Stream* stream = files.OpenNamedScratchStream("osn")) return stream;
  ShowError(ctx, ErrorKind::kTemporaryFile);
  return nullptr;
}

void* CreateLayerFile(Context& ctx) {
  // errno is reset so that any value it holds after a refused creation comes from this call.
  errno = 0;
  platform::LayerFile* file = platform::files().CreateLayerFile("okl");
  if (file == nullptr) Fail(ctx, ErrorKind::kCreateFile, SystemFailure(OSTRELIN_FILE_SCRATCH));
  return file;
}

// The handle is cleared so that a second close deletes a null pointer, which delete ignores.
void CloseLayerFile(void** handle) {
  delete static_cast<platform::LayerFile*>(*handle);
  *handle = nullptr;
}

namespace {

// The loop runs count / kTransferBlock + 1 times, and the odd-sized remainder goes first. For
// 2,500,000 bytes the blocks are 500,000 at offset 0, then 1,000,000 at 500,000 and 1,000,000 at
// 1,500,000. A count of 0, or of exactly 1,000,000, starts with an empty block.
template <class Transfer>
void MoveBlocks(Context& ctx, void** handle, uint32_t count, uint64_t offset, ErrorKind failure,
               Transfer transfer) {
  auto* file = static_cast<platform::LayerFile*>(*handle);
  // A missing file fails with the caller's kind alone, with no system cause attached.
  if (file == nullptr) Fail(ctx, failure);
  uint32_t done = 0;
  uint32_t block = count % kTransferBlock;
  for (uint32_t i = 0; i <= count / kTransferBlock; ++i) {
    // Reset for each block, so a failing block's errno is its own.
    errno = 0;
    if (!transfer(*file, done, block, offset)) {
      Fail(ctx, failure, SystemFailure(OSTRELIN_FILE_SCRATCH));
    }
    // The buffer position and the file offset advance together, so each block lands where its
    // bytes belong.
    done += block;
    offset += block;
    block = kTransferBlock;
  }
}

}  // namespace

void WriteAtOffset(Context& ctx, void** handle, uint32_t count, const void* source, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(source);
  MoveBlocks(ctx, handle, count, offset, ErrorKind::kWriteFile,
                    [bytes](platform::LayerFile& file, uint32_t done, uint32_t size, uint64_t at) {
                      return file.WriteAt(bytes + done, size, at);
                    });
}

void ReadAtOffset(Context& ctx, void** handle, uint32_t count, void* destination, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(destination);
  MoveBlocks(ctx, handle, count, offset, ErrorKind::kReadFile,
                    [bytes](platform::LayerFile& file, uint32_t done, uint32_t size, uint64_t at) {
                      return file.ReadAt(bytes + done, size, at);
                    });
}

// Five millimetres are added to the plate width. For example, a 30000-hundredths plate at 1000 dpi
// gives 35,000,000 / 2540 = 13779.5, which rounds to 13780 bytes.
void AllocateUnderlay(Context& ctx) {
  const int32_t dots =
      DotsFromHmm(static_cast<double>(ctx.plateWidthHmm) + 500.0, static_cast<float>(ctx.engineResolution));
  // The old buffer is freed and both fields are cleared before the new allocation. A failed
  // allocation therefore leaves no stale pointer or size behind.
  if (ctx.underlay != nullptr) platform::memory().Free(ctx.underlay);
  ctx.underlay = nullptr;
  ctx.underlayBytes = 0;
  // A dot count of zero or less is refused like a failed allocation: both end in the memory error.
  void* block = dots > 0 ? platform::memory().Allocate(static_cast<size_t>(dots), false) : nullptr;
  if (block == nullptr) Fail(ctx, ErrorKind::kMemory);
  ctx.underlay = static_cast<uint8_t*>(block);
  ctx.underlayBytes = dots;
}

// The field is cleared before closing, so it never holds a closed stream, whatever the close
// returns.
bool CloseStreamField(void** field) {
  auto* stream = AsStream(*field);
  *field = nullptr;
  return platform::CloseStream(stream);
}

}  // namespace ostrelin

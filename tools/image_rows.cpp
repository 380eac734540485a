// The rows of a PNG image for the engine, decoded on the calling thread or on a second thread feeding a
// bounded queue of blocks of rows.
#include "tools/image_rows.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrelin::tools {
namespace {

// Bytes of one block of the queue, and the blocks the decoder may run ahead.
constexpr uint32_t kBlockBytes = 1u << 20;
constexpr uint32_t kQueueBlocks = 4;

// Decodes the next row of reader into row, in the form of RowBytes(width, bits).
void DecodeRow(PngReader& reader, bool bits, uint8_t* row) {
  if (bits) {
    ThresholdRow(reader.NextRow(), reader.width(), row);
  } else {
    reader.ReadRow(row);
  }
}

void DecodeOnCallingThread(PngReader& reader, bool bits, const RowTaker& take) {
  std::vector<uint8_t> row(RowBytes(reader.width(), bits));
  for (uint32_t y = 0; y < reader.height(); ++y) {
    DecodeRow(reader, bits, row.data());
    take(row.data(), y);
  }
}

/* A ring of blocks of rows between a decoding thread and the calling thread. Block b (b = 0, 1, ... down
 * the image) lives in slot b % blocks. The decoder fills a slot once the calling thread has released
 * the block that held it before, then publishes it; the calling thread takes the published blocks in
 * order and releases each once take has had its rows. A block records its rows, whether it is the last,
 * and the decoding error that ended it, if any: the error reaches the calling thread after the rows
 * decoded before it. The mutex orders every slot's bytes between the two threads. */
class RowQueue {
 public:
  RowQueue(PngReader& reader, bool bits, const RowDecoding& decoding)
      : reader_(reader),
        bits_(bits),
        rowBytes_(RowBytes(reader.width(), bits)),
        blockRows_(std::max<uint32_t>(decoding.blockRows, 1)),
        slots_(std::max<uint32_t>(decoding.blocks, 1)),
        rows_(static_cast<size_t>(rowBytes_) * blockRows_ * slots_.size()) {}

  // Stops the decoder, which ends at its next block, and waits for it.
  ~RowQueue() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    released_.notify_one();
    if (decoder_.joinable()) decoder_.join();
  }
  RowQueue(const RowQueue&) = delete;
  RowQueue& operator=(const RowQueue&) = delete;

  // Starts the decoder with the tool's signals blocked, so that they keep reaching the calling
  // thread; false when no thread can be started.
  bool Start() {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
      decoder_ = std::thread([this] { Decode(); });
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return decoder_.joinable();
  }

  // Hands the rows of the published blocks to take, down to the last.
  void Drain(const RowTaker& take) {
    uint32_t y = 0;
    for (uint64_t number = 0;; ++number) {
      Block block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        published_.wait(lock, [&] { return publishedBlocks_ > number; });
        block = slots_[number % slots_.size()];
      }
      const uint8_t* rows = SlotRows(number);
      for (uint32_t i = 0; i < block.rows; ++i) take(rows + static_cast<size_t>(i) * rowBytes_, y++);
      if (block.error) std::rethrow_exception(block.error);
      if (block.last) return;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++releasedBlocks_;
      }
      released_.notify_one();
    }
  }

 private:
  struct Block {
    uint32_t rows = 0;
    bool last = false;
    std::exception_ptr error;  // the decoding error after the block's rows
  };

  uint8_t* SlotRows(uint64_t number) {
    return rows_.data() + static_cast<size_t>(number % slots_.size()) * blockRows_ * rowBytes_;
  }

  // The decoding thread: fills the slots block after block until the last row, an error or a stop.
  void Decode() {
    const uint32_t height = reader_.height();
    uint32_t y = 0;
    for (uint64_t number = 0;; ++number) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [&] { return stop_ || publishedBlocks_ - releasedBlocks_ < slots_.size(); });
        if (stop_) return;
      }
      uint8_t* rows = SlotRows(number);
      Block block;
      try {
        for (; block.rows < blockRows_ && y < height; ++block.rows, ++y)
          DecodeRow(reader_, bits_, rows + static_cast<size_t>(block.rows) * rowBytes_);
      } catch (...) {
        block.error = std::current_exception();
      }
      block.last = block.error != nullptr || y == height;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[number % slots_.size()] = block;
        ++publishedBlocks_;
      }
      published_.notify_one();
      if (block.last) return;
    }
  }

  PngReader& reader_;  // the decoder's alone while it runs
  const bool bits_;
  const uint32_t rowBytes_;
  const uint32_t blockRows_;
  std::vector<Block> slots_;
  std::vector<uint8_t> rows_;  // the slots' rows, slot after slot

  std::mutex mutex_;
  std::condition_variable published_;  // a block was published
  std::condition_variable released_;   // a block was released, or the decoder must stop
  uint64_t publishedBlocks_ = 0;
  uint64_t releasedBlocks_ = 0;
  bool stop_ = false;
  std::thread decoder_;
};

}  // namespace

RowDecoding DecodingFor(const PngReader& reader, bool bits) {
  RowDecoding decoding;
  const uint64_t pixels = static_cast<uint64_t>(reader.width()) * reader.height();
  if (!reader.readsRowByRow() || pixels < kThreadedDecodingPixels) return decoding;
  decoding.threaded = true;
  decoding.blockRows = std::max<uint32_t>(kBlockBytes / RowBytes(reader.width(), bits), 1);
  decoding.blocks = kQueueBlocks;
  return decoding;
}

void ThresholdRow(const uint8_t* rgb, uint32_t width, uint8_t* bits) {
  std::memset(bits, 0, (width + 7) / 8);
  for (uint32_t x = 0; x < width; ++x) {
    if (GreyOf(rgb + 3 * static_cast<size_t>(x)) < 128) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
}

void ForEachImageRow(PngReader& reader, bool bits, const RowDecoding& decoding, const RowTaker& take) {
  if (decoding.threaded) {
    RowQueue queue(reader, bits, decoding);
    if (queue.Start()) {
      queue.Drain(take);
      return;
    }
  }
  DecodeOnCallingThread(reader, bits, take);
}

}  // namespace ostrelin::tools

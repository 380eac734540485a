// What every job of the printer needs from the engine: its own three records, the engine's messages of
// the job's thread, and the estimated time read from the end of the job stream it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ostrelin/ostrelin.h"

namespace ostrelin::printer {

// The three records of one job, zero-filled at the sizes the engine asks for.
class EngineRecords {
 public:
  EngineRecords();
  EngineRecords(const EngineRecords&) = delete;
  EngineRecords& operator=(const EngineRecords&) = delete;

  bool ok() const { return ctx_ && spool_ && job_; }
  OstrelinContext* ctx() { return static_cast<OstrelinContext*>(ctx_.get()); }
  OstrelinSpool* spool() { return static_cast<OstrelinSpool*>(spool_.get()); }
  OstrelinJob* job() { return static_cast<OstrelinJob*>(job_.get()); }
  // True when the last call ended through the engine's error frame (and clears that mark).
  bool TakeError();

 private:
  struct FreeDeleter {
    void operator()(void* block) const;
  };
  std::unique_ptr<void, FreeDeleter> ctx_;
  std::unique_ptr<void, FreeDeleter> spool_;
  std::unique_ptr<void, FreeDeleter> job_;
};

// Collects the messages the engine shows on this thread while it lives (the engine runs on the thread
// that calls it, so each job sees only its own messages). InstallMessageRouting must have run once.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // The first message shown (UTF-8), empty when none.
  const std::string& first() const { return first_; }
  void Add(const char* cp1252);

 private:
  std::string first_;
  MessageCapture* previous_;
};

// Routes the engine's messages to the MessageCapture of the calling thread; messages shown on a thread
// without one go to standard error.
void InstallMessageRouting();

// Watches the bytes of job streams for their closing records: "TE" (high word), "TE" (low word) and
// "JF" end every completed job.
class StreamTail {
 public:
  static constexpr size_t kBytes = 18;
  void Add(const uint8_t* data, size_t size);
  // The estimated seconds when the stream so far ends with a completed job.
  std::optional<uint32_t> EstimatedSeconds() const;
  // The sum of the estimates of every completed job seen.
  uint32_t EstimatedSecondsTotal() const { return totalSeconds_; }
  void Clear() { count_ = 0; }

 private:
  void Push(uint8_t byte);
  // The byte back positions before the newest (0: the newest).
  uint8_t Back(size_t back) const { return ring_[(count_ - 1 - back) % kBytes]; }
  uint8_t ring_[kBytes] = {};  // the last kBytes bytes, oldest at count_ % kBytes
  uint64_t count_ = 0;         // bytes seen since the last Clear
  uint32_t totalSeconds_ = 0;
};

// "Estimated engraving time 0h 15m 04s".
std::string EstimateMessage(uint32_t seconds);

}  // namespace ostrelin::printer

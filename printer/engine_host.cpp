// Records, message capture and the time estimate of a job stream.
#include "printer/engine_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrelin/ostrelin_posix.h"
#include "platform/posix/posix.h"

namespace ostrelin::printer {
namespace {

// thread_local: each thread sees only its own innermost capture.
thread_local MessageCapture* tCapture = nullptr;

void RouteMessage(void*, const char* text, uint32_t) {
  if (tCapture != nullptr) {
    tCapture->Add(text);
  } else {
    // Without a capture on this thread, the message goes to standard error, converted from CP-1252
    // to UTF-8.
    std::fprintf(stderr, "ostrelin-printer: %s\n", platform::posix::Cp1252ToUtf8(text).c_str());
  }
}

// A record starts with 0xFF 0xFD followed by its two code characters. at must have at least four
// bytes.
bool IsRecord(const uint8_t* at, const char* code) {
  return at[0] == 0xFF && at[1] == 0xFD && at[2] == static_cast<uint8_t>(code[0]) &&
         at[3] == static_cast<uint8_t>(code[1]);
}

}  // namespace

void EngineRecords::FreeDeleter::operator()(void* block) const { std::free(block); }

// The engine reports the size of each record. calloc zero-fills each block, and a failed
// allocation leaves a null pointer that ok() reports.
EngineRecords::EngineRecords() {
  int32_t spoolSize = 0, contextSize = 0, jobSize = 0;
  RechercheTailleDePiPgPo(&spoolSize, &contextSize, &jobSize);
  ctx_.reset(std::calloc(1, static_cast<size_t>(contextSize)));
  spool_.reset(std::calloc(1, static_cast<size_t>(spoolSize)));
  job_.reset(std::calloc(1, static_cast<size_t>(jobSize)));
}

// Reads and clears the mark in one call, so a second call returns false until the engine fails
// again.
bool EngineRecords::TakeError() {
  if (ctx()->lastError == 0) return false;
  ctx()->lastError = 0;
  return true;
}

// Captures nest: each saves the one it hides and restores it when destroyed, so captures must end
// in reverse order on their thread.
MessageCapture::MessageCapture() : previous_(tCapture) { tCapture = this; }
MessageCapture::~MessageCapture() { tCapture = previous_; }

void MessageCapture::Add(const char* cp1252) {
  // Only the first message is kept; later ones are dropped.
  if (first_.empty()) first_ = platform::posix::Cp1252ToUtf8(cp1252);
}

void InstallMessageRouting() { ostrelinPosixSetMessageCallback(RouteMessage, nullptr); }

void StreamTail::Add(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) Push(data[i]);
}

void StreamTail::Push(uint8_t byte) {
  // The ring keeps the last kBytes bytes; count_ % kBytes is the next slot to fill.
  ring_[count_++ % kBytes] = byte;
  // A job ends with "JF" 0: look back only then.
  if (byte == 0 && count_ >= kBytes && Back(1) == 0 && Back(2) == 'F') {
    if (auto seconds = EstimatedSeconds()) totalSeconds_ += *seconds;
  }
}

std::optional<uint32_t> StreamTail::EstimatedSeconds() const {
  if (count_ < kBytes) return std::nullopt;
  uint8_t last[kBytes];
  // last[0] is the oldest byte: three 6-byte records, TE at 0, TE at 6 and JF at 12.
  for (size_t i = 0; i < kBytes; ++i) last[i] = Back(kBytes - 1 - i);
  if (!IsRecord(last, "TE") || !IsRecord(last + 6, "TE") || !IsRecord(last + 12, "JF")) return std::nullopt;
  // The data bytes of the first TE are the high 16 bits and those of the second the low 16 bits.
  // For example 00 00 and 03 88 give 904 seconds.
  return (static_cast<uint32_t>(last[4]) << 24) | (static_cast<uint32_t>(last[5]) << 16) |
         (static_cast<uint32_t>(last[10]) << 8) | last[11];
}

std::string EstimateMessage(uint32_t seconds) {
  char text[80];
  // 904 seconds gives 0h, 904/60%60 = 15m and 904%60 = 04s.
  std::snprintf(text, sizeof text, "Estimated engraving time %uh %02um %02us", seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace ostrelin::printer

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

thread_local MessageCapture* tCapture = nullptr;

void RouteMessage(void*, const char* text, uint32_t) {
  if (tCapture != nullptr) {
    tCapture->Add(text);
  } else {
    std::fprintf(stderr, "ostrelin-printer: %s\n", platform::posix::Cp1252ToUtf8(text).c_str());
  }
}

bool IsRecord(const uint8_t* at, const char* code) {
  return at[0] == 0xFF && at[1] == 0xFD && at[2] == static_cast<uint8_t>(code[0]) &&
         at[3] == static_cast<uint8_t>(code[1]);
}

}  // namespace

void EngineRecords::FreeDeleter::operator()(void* block) const { std::free(block); }

EngineRecords::EngineRecords() {
  int32_t spoolSize = 0, contextSize = 0, jobSize = 0;
  RechercheTailleDePiPgPo(&spoolSize, &contextSize, &jobSize);
  ctx_.reset(std::calloc(1, static_cast<size_t>(contextSize)));
  spool_.reset(std::calloc(1, static_cast<size_t>(spoolSize)));
  job_.reset(std::calloc(1, static_cast<size_t>(jobSize)));
}

bool EngineRecords::TakeError() {
  if (ctx()->lastError == 0) return false;
  ctx()->lastError = 0;
  return true;
}

MessageCapture::MessageCapture() : previous_(tCapture) { tCapture = this; }
MessageCapture::~MessageCapture() { tCapture = previous_; }

void MessageCapture::Add(const char* cp1252) {
  if (first_.empty()) first_ = platform::posix::Cp1252ToUtf8(cp1252);
}

void InstallMessageRouting() { ostrelinPosixSetMessageCallback(RouteMessage, nullptr); }

void StreamTail::Add(const uint8_t* data, size_t size) {
  if (size >= kBytes) {
    std::memcpy(bytes_, data + size - kBytes, kBytes);
    size_ = kBytes;
    return;
  }
  const size_t keep = std::min(size_, kBytes - size);
  std::memmove(bytes_, bytes_ + size_ - keep, keep);
  std::memcpy(bytes_ + keep, data, size);
  size_ = keep + size;
}

std::optional<uint32_t> StreamTail::EstimatedSeconds() const {
  if (size_ < kBytes || !IsRecord(bytes_, "TE") || !IsRecord(bytes_ + 6, "TE") ||
      !IsRecord(bytes_ + 12, "JF")) {
    return std::nullopt;
  }
  return (static_cast<uint32_t>(bytes_[4]) << 24) | (static_cast<uint32_t>(bytes_[5]) << 16) |
         (static_cast<uint32_t>(bytes_[10]) << 8) | bytes_[11];
}

std::string EstimateMessage(uint32_t seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "Estimated engraving time %uh %02um %02us", seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace ostrelin::printer

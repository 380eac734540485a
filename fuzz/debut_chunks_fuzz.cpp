// Differential fuzz target for the spool road: one document handed to debut twice, on fresh records and
// a fresh printer each time, once whole and once in chunks whose sizes come from the input. How a
// spooler cuts a document must not change what the machine receives: what the printer holds when the
// host closes it (a print job the engine aborts is discarded there), the bytes written through a file
// handle, and the named output file must be the same both times. A difference is a finding (abort),
// as is anything the spool road's other target counts as one.
//
// Input:
//   byte 0     settings: machine kind (modulo 12), orientation (bits 4-6), motion controller (bit 7)
//   byte 1     bits 0-1: where jobs go: 0 and 3 the printer, 1 the named output file, 2 a file handle
//              (machine kind 5); bits 2-3: the largest chunk, 16 bytes, 512 bytes, 16 KiB or 1 MiB;
//              bit 4: the host ends the document with a page end of its own ("PG;", a chunk apart)
//   byte 2     the low byte of the flag word (bottom-up, estimate only, one way, ...)
//   bytes 3-4  the seed of the chunk sizes
//   the rest   the document; the host then calls ostrelinClean and closes its printer.
// Series are left out: a series header counts the chunks that end with a page end, so it depends on
// the cutting by design; and no chunk starts with a series escape, which makes it one. The named output
// file is compared from the start of its last job ("!LB 1;"): a page that follows another in the same
// chunk goes on in the file its page left open, one that starts a later chunk opens the file anew, so
// whether the earlier pages of a document stay in the file depends on the cutting.
// A chunk may end anywhere else, also just after a "PG;" inside a label's text or another command:
// such a "PG;" is no page end of its own, and the data wait for the next chunk, so the jobs stay those
// of the whole document. Left out, until the engine takes in pages followed by more data at once: a
// document written through a file handle that ends without a page end. Its complete pages in front of the
// unterminated end reach the machine when a chunk ended at their page end, and are dropped with the
// unterminated job when they arrived in one chunk with it (for a printer the abort discards the whole
// print job either way).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_platform.h"
#include "fuzz/spool_host.h"

namespace {

using namespace ostrelin;

constexpr size_t kHeaderBytes = 5;

struct Outcome {
  std::vector<uint8_t> printer;     // what the printer holds at its close
  std::vector<uint8_t> fileHandle;  // what was written through the file handle
  std::vector<uint8_t> file;        // the named output file
  std::vector<std::string> messages;
  bool operator==(const Outcome& other) const {
    return printer == other.printer && fileHandle == other.fileHandle && file == other.file;
  }
};

bool StartsWith(const uint8_t* data, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  return size >= length && std::memcmp(data, text, length) == 0;
}

bool StartsWithEscape(const uint8_t* data, size_t size) {
  return StartsWith(data, size, fuzz::kSeriesStartText) || StartsWith(data, size, fuzz::kSeriesEndText);
}

// Chunk sizes from 1 to largest, drawn from a small generator seeded by the input; a chunk that would
// start with a series escape goes one byte further instead.
std::vector<size_t> ChunkSizes(const uint8_t* document, size_t size, size_t largest, uint16_t seed) {
  std::vector<size_t> sizes;
  uint32_t state = 0x9E3779B9u ^ seed;
  for (size_t at = 0; at < size;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    size_t piece = 1 + state % largest;
    if (piece > size - at) piece = size - at;
    while (at + piece < size && StartsWithEscape(document + at + piece, size - at - piece)) {
      ++piece;
    }
    sizes.push_back(piece);
    at += piece;
  }
  return sizes;
}

// The bytes from the last file start "!LB 1;" on.
std::vector<uint8_t> LastJob(const std::vector<uint8_t>& file) {
  static constexpr char kFileStart[] = "!LB 1;";
  const auto* start = reinterpret_cast<const uint8_t*>(kFileStart);
  const auto last = std::find_end(file.begin(), file.end(), start, start + 6);
  return std::vector<uint8_t>(last == file.end() ? file.begin() : last, file.end());
}

Outcome Run(fuzz::Platform& platform, uint8_t shape, fuzz::Sink sink, uint8_t flagsLow, bool closingPageEnd,
            const uint8_t* document, const std::vector<size_t>& chunks) {
  platform.budget.Reset();
  platform.quiet.texts.clear();
  Outcome outcome;
  {
    fuzz::SpoolHost host(platform, shape, flagsLow, false, sink);
    host.printerOutput = &outcome.printer;
    size_t at = 0;
    for (size_t piece : chunks) {
      host.Debut(document + at, static_cast<uint32_t>(piece));
      at += piece;
    }
    if (closingPageEnd) host.Debut("PG;");
    host.Clean();
    outcome.file = LastJob(host.OutputFileBytes());
  }
  if (sink == fuzz::Sink::kFileHandle) outcome.fileHandle = platform.budget.recorded;
  outcome.messages = platform.quiet.texts;
  return outcome;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  return first;
}

void Report(const Outcome& whole, const Outcome& chunked, const std::vector<size_t>& chunks) {
  std::fprintf(stderr, "whole and in chunks differ; chunks:");
  for (size_t piece : chunks) std::fprintf(stderr, " %zu", piece);
  std::fprintf(stderr, "\n");
  const std::pair<const char*, const std::vector<uint8_t> Outcome::*> outputs[] = {
      {"printer", &Outcome::printer}, {"file handle", &Outcome::fileHandle}, {"named file", &Outcome::file}};
  for (const auto& [name, member] : outputs) {
    const auto& a = whole.*member;
    const auto& b = chunked.*member;
    std::fprintf(stderr, "%s: %zu bytes whole, %zu in chunks, first difference at %zu\n", name, a.size(),
                 b.size(), FirstDifference(a, b));
  }
  for (const auto& text : whole.messages) std::fprintf(stderr, "whole: %s\n", text.c_str());
  for (const auto& text : chunked.messages) std::fprintf(stderr, "chunks: %s\n", text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Platform platform(fuzz::kHostLimits);
  if (size <= kHeaderBytes) return 0;
  const uint8_t shape = data[0];
  auto sink = static_cast<fuzz::Sink>(data[1] & 3);
  if (sink == fuzz::Sink::kNoHandle) sink = fuzz::Sink::kPrinter;
  static constexpr size_t kLargest[] = {16, 512, 16384, 1u << 20};
  const size_t largest = kLargest[(data[1] >> 2) & 3];
  const bool closingPageEnd = (data[1] & 16) != 0;
  const uint8_t flagsLow = data[2];
  const auto seed = static_cast<uint16_t>(data[3] | data[4] << 8);
  const uint8_t* document = data + kHeaderBytes;
  const size_t documentSize = size - kHeaderBytes;
  // A document that starts with a series escape is one, however it is cut.
  if (StartsWithEscape(document, documentSize) || documentSize > UINT32_MAX) return 0;
  if (sink == fuzz::Sink::kFileHandle && !closingPageEnd) return 0;

  const int descriptors = fuzz::OpenDescriptors();
  platform.budget.recording = true;
  platform.quiet.record = true;
  const Outcome whole = Run(platform, shape, sink, flagsLow, closingPageEnd, document, {documentSize});
  platform.CheckClean(descriptors);
  const std::vector<size_t> chunks = ChunkSizes(document, documentSize, largest, seed);
  const Outcome chunked = Run(platform, shape, sink, flagsLow, closingPageEnd, document, chunks);
  platform.CheckClean(descriptors);
  if (!(whole == chunked)) {
    Report(whole, chunked, chunks);
    std::abort();
  }
  return 0;
}

// Fuzz target for the spool road, called as hosts call it: documents handed to debut in chunks on one
// set of records, that end with a page end or never do, with the host closing its printer and going on
// with a new handle, calling ostrelinClean, opening and closing series and capturing and replaying
// pages between them. Only the exports and the POSIX printers are used. Any crash, leak, sanitizer
// report (a write to a printer the host has closed among them), engine block, descriptor or scratch
// file left behind is a finding.
//
// Input: a header, then the data, shared out among the documents.
//   byte 0  settings: machine kind (modulo 12), orientation (bits 4-6), motion controller (bit 7)
//   byte 1  chunk size: below 192, 1 + 37 x value bytes; from 192, (value - 191) x 128 KiB
//   byte 2  bits 0-1: where jobs go: 0 the printer, 1 the named output file, 2 a file handle (machine
//           kind 5), 3 a null printer handle; bit 2: the series bit of the flag word
//   byte 3  the low byte of the flag word (bottom-up, estimate only, one way, ...)
//   byte 4  documents: 1 + value modulo 8, then one byte per document:
//           bits 0-1: how the host ends it: 0 it does not (the next document follows on the same
//                     handle), 1 it closes its handle and goes on with a new one, 2 ostrelinClean and
//                     the same handle goes on, 3 ostrelinClean, then a new handle
//           bit 2: a series start before it; bit 3: a series end after it
//           bit 4: capture after its first chunk, replay (every point moved) at its end
//           bit 5: "PG;" after its data
//           bits 6-7: its share of the data, 1 to 4 parts
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_platform.h"
#include "fuzz/spool_host.h"

namespace {

using namespace ostrelin;

constexpr size_t kHeaderBytes = 5;

size_t ChunkBytes(uint8_t value) {
  return value < 192 ? 1 + 37u * value : static_cast<size_t>(value - 191) << 17;
}

void RunDocuments(fuzz::Platform& platform, const uint8_t* data, size_t size) {
  const uint8_t shape = data[0];
  const size_t chunk = ChunkBytes(data[1]);
  const auto sink = static_cast<fuzz::Sink>(data[2] & 3);
  const bool series = (data[2] & 4) != 0;
  const uint8_t flagsLow = data[3];
  const size_t documents = 1 + data[4] % 8;
  if (size < kHeaderBytes + documents) return;
  const uint8_t* descriptors = data + kHeaderBytes;
  const uint8_t* body = descriptors + documents;
  const size_t bodySize = size - kHeaderBytes - documents;
  size_t parts = 0;
  for (size_t d = 0; d < documents; ++d) parts += 1 + (descriptors[d] >> 6);

  fuzz::SpoolHost host(platform, shape, flagsLow, series, sink);
  size_t at = 0;
  size_t partsDone = 0;
  for (size_t d = 0; d < documents; ++d) {
    const uint8_t how = descriptors[d];
    partsDone += 1 + (how >> 6);
    const size_t end = d + 1 == documents ? bodySize : bodySize / parts * partsDone;
    if (how & 4) host.Debut(fuzz::kSeriesStartText);
    if (how & 16) {
      // The host asks for capture once the document's first chunk is in.
      const size_t first = end - at < chunk ? end - at : chunk;
      host.Send(body + at, first, chunk);
      host.AskForCapture();
      at += first;
    }
    host.Send(body + at, end - at, chunk);
    at = end;
    if (how & 32) host.Debut("PG;");
    if (how & 16) host.ReplayCaptured(0.5f, -0.25f);
    if (how & 8) host.Debut(fuzz::kSeriesEndText);
    switch (how & 3) {
      case 0:
        break;
      case 1:
        host.EndDocPrinter();
        host.NewHandle();
        break;
      case 2:
        host.Clean();
        host.EndDocPrinter();
        break;
      case 3:
        host.Clean();
        host.EndDocPrinter();
        host.NewHandle();
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::Platform platform(fuzz::kHostLimits);
  if (size < kHeaderBytes) return 0;
  const int descriptors = fuzz::OpenDescriptors();
  platform.budget.Reset();
  RunDocuments(platform, data, size);
  platform.CheckClean(descriptors);
  return 0;
}

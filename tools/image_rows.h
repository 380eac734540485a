// The rows of a PNG image in the form the engine takes them, decoded on a second thread a few blocks of
// rows ahead of the engine for a large image, so that decoding and the engine use both cores.
#pragma once

#include <cstdint>
#include <functional>

#include "tools/image_input.h"

namespace ostrelin::tools {

// How the rows are decoded: on the calling thread, or on a second thread into a queue of blocks of rows.
struct RowDecoding {
  bool threaded = false;
  uint32_t blockRows = 1;  // rows of one block of the queue
  uint32_t blocks = 2;     // blocks of the queue: the decoder runs at most this many blocks ahead
};

// Images of at least this many pixels, read row by row, are decoded on a second thread: below it the
// decoding takes a few milliseconds and a thread buys nothing.
constexpr uint64_t kThreadedDecodingPixels = uint64_t{1} << 20;

// The decoding that suits reader's image: threaded for a large image read row by row, with blocks of
// about 1 MiB and four of them (a few MiB whatever the image's size); sequential otherwise (small
// images, and interlaced images, which are decoded whole when opened).
RowDecoding DecodingFor(const PngReader& reader, bool bits);

// Bytes of one row: RGB rows are width x 3 bytes, one-bit rows (width + 7) / 8.
inline uint32_t RowBytes(uint32_t width, bool bits) { return bits ? (width + 7) / 8 : width * 3; }

// One-bit row of an RGB row: a pixel is engraved (bit set) when its grey is below 128.
void ThresholdRow(const uint8_t* rgb, uint32_t width, uint8_t* bits);

// Takes a row (RowBytes bytes, valid during the call) and its number, from 0 down the image.
using RowTaker = std::function<void(const uint8_t* row, uint32_t y)>;

// Hands every remaining row of reader to take, in order, on the calling thread: RGB rows, or one-bit
// rows when bits is set. A decoding error (a damaged image) is thrown, as PngReader throws it, once take
// has had every row before the damaged one; an exception thrown by take stops the decoding (the second
// thread is joined before it is passed on). The second thread takes no signal: the tool's handlers run
// on the calling thread, as without it. When no thread can be started, the rows are decoded on the
// calling thread.
void ForEachImageRow(PngReader& reader, bool bits, const RowDecoding& decoding, const RowTaker& take);

}  // namespace ostrelin::tools

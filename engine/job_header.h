// Byte offsets of the words of the 192-byte job header block (16 identification bytes, then 44
// 32-bit words) and the accessors that read them by name. The engine writes the block big-endian
// after "!LA 192;"; in the context it is kept in host order.
#pragma once

#include <cstdint>

#include "engine/records.h"

namespace ostrelin::header {

constexpr int kFirstWord = 16;
constexpr int kPassThrough16 = 16;    // settings +16 / 10
constexpr int kPassThrough20 = 20;    // settings +20 / 10
constexpr int kZero24 = 24;           // always 0
constexpr int kModel = 28;            // machine model number
constexpr int kTcFlag = 32;           // non-zero on a TC machine
constexpr int kTcSpeed = 36;          // TC speed / 10
constexpr int kResolutionX = 40;      // engraving resolution along x, dots per inch
constexpr int kResolutionY = 44;      // engraving resolution along y, dots per inch
constexpr int kClass0Power = 48;      // colour class 0 power, percent
constexpr int kClass0Speed = 52;      // colour class 0 speed, mm/s
constexpr int kPlateWidth = 56;       // hundredths of a millimetre
constexpr int kPlateHeight = 60;      // hundredths of a millimetre
constexpr int kPassThrough26 = 64;    // settings +26
constexpr int kPassThrough28 = 68;    // settings +28
constexpr int kZero72 = 72;           // always 0
constexpr int kFirstDotMode = 76;     // first-dot mode
constexpr int kOrientation = 80;      // orientation 0 to 7
constexpr int kBrightness = 84;       // raster option A7
constexpr int kStampOption = 88;      // raster option B1
constexpr int kGreyNegative = 92;     // 0 no grey options, 1 negative, -1 positive
constexpr int kFactorProduct = 96;    // settings +54 x settings +56 / 10
constexpr int kMotionSelector = 100;  // motion code table selector (low byte of the motion word)
constexpr int kFastFlag = 104;        // non-zero for the fast variant of a model
constexpr int kPassThrough30 = 108;   // settings +30
constexpr int kControllerKind = 112;  // high byte of the motion word
constexpr int kPassThrough270 = 116;  // settings +270
constexpr int kPassThrough280 = 120;  // settings +280 for machine kinds 1, 4 and 11, else -1
constexpr int kBottomUp = 124;        // bottom-up flag bit of the flag word
constexpr int kFirstSource = 128;     // rating of the first source
constexpr int kPassThrough284 = 132;  // settings +284 + 100 (1 instead of 0)
constexpr int kPassThrough286 = 136;  // settings +286
constexpr int kPassThrough288 = 140;  // settings +288
constexpr int kReservedFirst = 144;   // eight reserved words, 144 to 172, all 0
constexpr int kReservedEnd = 176;
constexpr int kClass0SpeedWord = 176;  // colour class 0 speed word (mm/s x 10)
constexpr int kVersion = 180;          // settings version: major x 65536 + minor
constexpr int kMinusOne184 = 184;      // always -1
constexpr int kSecondSource = 188;     // rating of the second source
constexpr int kEnd = 192;

// The word at a byte offset of a job header block.
inline int32_t& Word(OstrelinJobHeader& block, int offset) { return block.words[(offset - kFirstWord) / 4]; }
inline int32_t Word(const OstrelinJobHeader& block, int offset) {
  return block.words[(offset - kFirstWord) / 4];
}

}  // namespace ostrelin::header

namespace ostrelin {

// The word at a byte offset of the context's job header block.
inline int32_t& HeaderWord(Context& ctx, int offset) { return header::Word(ctx.jobHeader, offset); }
inline int32_t HeaderWord(const Context& ctx, int offset) { return header::Word(ctx.jobHeader, offset); }

}  // namespace ostrelin

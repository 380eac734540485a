// Pictures decoded on a second thread while the engine takes their rows on the calling thread: the
// engine gets the same rows, and makes the same job, as when the rows are decoded on its own thread; a
// damaged picture and an engine failure part-way end both threads cleanly. The ThreadSanitizer build
// (make test-tsan) runs these tests too.
#include "tools/image_rows.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ostrelin/ostrelin.h"
#include "support/fakes.h"
#include "support/png_files.h"
#include "support/sample_jobs.h"
#include "support/test_support.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

using test::WritePng;

// Threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// Pixels that differ from row to row, with noise so that the compressed data runs through the file.
std::vector<uint8_t> Pixels(uint32_t width, uint32_t height, uint32_t channels) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
  uint32_t seed = 99;
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const size_t x = i / channels % width;
    const size_t y = i / channels / width;
    pixels[i] = static_cast<uint8_t>(x * 5 + y * 11 + (seed >> 26));
  }
  if (channels == 4) {
    // Alpha: opaque, transparent and half-covered pixels.
    for (size_t p = 0; p < pixels.size() / 4; ++p) pixels[4 * p + 3] = static_cast<uint8_t>(p % 3 * 127);
  }
  return pixels;
}

// Decodings to compare with the calling thread's: a queue of one single-row block (the two threads
// alternate row by row), small blocks, and what the tool chooses for a large picture.
std::vector<RowDecoding> ThreadedDecodings() { return {{true, 1, 1}, {true, 5, 3}, {true, 64, 4}}; }

constexpr uint32_t kWidth = 97;    // not a whole number of bytes of one-bit rows
constexpr uint32_t kHeight = 400;  // compressed data of several reads of the decoder

// What the engine made of a picture, and what it was handed.
struct Outcome {
  std::vector<uint8_t> rows;    // every row taken, one after the other
  std::vector<uint8_t> stream;  // the job read back; empty when the job failed
  std::string error;            // what ended the rows early
};

class DecodedRows : public test::JobTest {
 protected:
  void SetUp() override {
    test::JobTest::SetUp();
    files_ = dir_ + "-files";
    std::filesystem::create_directory(files_);
    // A sanitizer's runtime may start a thread of its own at the first thread made: made here first.
    std::thread([] {}).join();
    threads_ = ThreadCount();
  }
  void TearDown() override {
    EXPECT_EQ(ThreadCount(), threads_) << "a decoding thread outlived its picture";
    std::filesystem::remove_all(files_);
    test::JobTest::TearDown();
  }
  std::string Path(const std::string& name) { return files_ + "/" + name; }

  // The picture at path through the bitmap exports on the small plate, its rows decoded as given; the
  // engine's failure ends the rows as the tool's check does, by an exception from the row taker.
  Outcome Engrave(const std::string& path, bool bits, const RowDecoding& decoding) {
    Outcome outcome;
    test::RecordSet set;
    std::vector<uint8_t> settings = test::SmallPlateSettings();
    ostrelinInit(set.ctx, set.spool, set.job, settings.data());
    if (bits) {
      ostrelinGnfToHmapBitInit(set.ctx, set.spool, set.job, 2.0, 3.0, kWidth, 1);
    } else {
      ostrelinGnfToHmapOctetInit(set.ctx, set.spool, set.job, 2.0, 3.0, kWidth);
    }
    try {
      PngReader reader(path);
      const uint32_t rowBytes = RowBytes(reader.width(), bits);
      ForEachImageRow(reader, bits, decoding, [&](const uint8_t* row, uint32_t y) {
        EXPECT_EQ(y, outcome.rows.size() / rowBytes);
        outcome.rows.insert(outcome.rows.end(), row, row + rowBytes);
        if (bits) {
          ostrelinGnfToHmapBit(set.ctx, set.spool, set.job, row);
        } else {
          ostrelinGnfToHmapOctet(set.ctx, set.spool, set.job, row);
        }
        if (set.ctx->lastError != 0)
          throw std::runtime_error("the engine stopped at row " + std::to_string(y));
      });
      ostrelinDoBinary(set.ctx, set.spool, set.job);
      outcome.stream = test::ReadBack(set);
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
    ostrelinClean(set.ctx, set.spool, set.job);
    return outcome;
  }

  std::string files_;
  size_t threads_ = 0;
};

// Grey, colour with alpha, and one-bit rows: every decoding hands the engine the rows the calling
// thread decodes, and the engine makes the same job of them.
TEST_F(DecodedRows, EveryDecodingGivesTheSameRowsAndJob) {
  WritePng(Path("grey.png"), kWidth, kHeight, PNG_FORMAT_GRAY, Pixels(kWidth, kHeight, 1));
  WritePng(Path("rgba.png"), kWidth, kHeight, PNG_FORMAT_RGBA, Pixels(kWidth, kHeight, 4));
  const struct {
    const char* name;
    std::string path;
    bool bits;
  } kCases[] = {{"grey rows", Path("grey.png"), false},
                {"colour rows over white", Path("rgba.png"), false},
                {"one-bit rows", Path("grey.png"), true}};
  // An opaque grey picture reaches the engine as its grey in all three bytes.
  const std::vector<uint8_t> grey = Pixels(kWidth, kHeight, 1);
  std::vector<uint8_t> greyRgb;
  for (const uint8_t value : grey) greyRgb.insert(greyRgb.end(), {value, value, value});

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome reference = Engrave(c.path, c.bits, RowDecoding{});
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.rows.size(), static_cast<size_t>(RowBytes(kWidth, c.bits)) * kHeight);
    ASSERT_TRUE(test::EndsWithJobEnd(reference.stream));
    if (c.path == Path("grey.png") && !c.bits) {
      EXPECT_EQ(reference.rows, greyRgb);
    }
    for (const RowDecoding& decoding : ThreadedDecodings()) {
      SCOPED_TRACE("blocks of " + std::to_string(decoding.blockRows) + " rows, " +
                   std::to_string(decoding.blocks) + " blocks");
      const Outcome threaded = Engrave(c.path, c.bits, decoding);
      EXPECT_EQ(threaded.error, "");
      EXPECT_EQ(threaded.rows, reference.rows);
      EXPECT_EQ(threaded.stream, reference.stream);
    }
    ExpectNothingLeft(c.name);
  }
}

// A truncated picture: the engine takes the rows before the damage, then the decoder's message ends
// the picture, as when the rows are decoded on the calling thread.
TEST_F(DecodedRows, DamagedPictureEndsAfterTheRowsBeforeTheDamage) {
  WritePng(Path("whole.png"), kWidth, kHeight, PNG_FORMAT_GRAY, Pixels(kWidth, kHeight, 1));
  {
    std::ifstream whole(Path("whole.png"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(whole), {}};
    std::ofstream(Path("truncated.png"), std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 5);
  }

  for (const bool bits : {false, true}) {
    SCOPED_TRACE(bits ? "one-bit rows" : "grey rows");
    const Outcome reference = Engrave(Path("truncated.png"), bits, RowDecoding{});
    EXPECT_NE(reference.error.find("truncated.png: damaged PNG image at row"), std::string::npos)
        << reference.error;
    const size_t rowsBefore = reference.rows.size() / RowBytes(kWidth, bits);
    EXPECT_GT(rowsBefore, 0u);
    EXPECT_LT(rowsBefore, kHeight);
    for (const RowDecoding& decoding : ThreadedDecodings()) {
      SCOPED_TRACE("blocks of " + std::to_string(decoding.blockRows) + " rows");
      const Outcome threaded = Engrave(Path("truncated.png"), bits, decoding);
      EXPECT_EQ(threaded.error, reference.error);
      EXPECT_EQ(threaded.rows, reference.rows);
      EXPECT_TRUE(threaded.stream.empty());
    }
  }
  ExpectNothingLeft("truncated picture");
}

// The engine fails part-way (a layer write fails while the decoder is blocks ahead), or the row taker
// gives up at the first row: the decoder stops, its thread is joined, and nothing is left behind.
TEST_F(DecodedRows, EngineFailurePartWayStopsTheDecoder) {
  WritePng(Path("grey.png"), kWidth, kHeight, PNG_FORMAT_GRAY, Pixels(kWidth, kHeight, 1));
  int cleanWrites = 0;
  {
    test::FailingFiles files;
    ASSERT_EQ(Engrave(Path("grey.png"), false, RowDecoding{}).error, "");
    cleanWrites = static_cast<int>(files.layerWriteSizes.size());
  }
  for (const RowDecoding& decoding : ThreadedDecodings()) {
    SCOPED_TRACE("blocks of " + std::to_string(decoding.blockRows) + " rows");
    {
      test::CapturedMessages messages;
      test::FailingFiles files;
      // A layer write for about every row of the picture: fail one about halfway down.
      files.layerWritesBeforeFailure = cleanWrites - static_cast<int>(kHeight) / 2;
      const Outcome failed = Engrave(Path("grey.png"), false, decoding);
      EXPECT_NE(failed.error.find("the engine stopped at row"), std::string::npos) << failed.error;
      const size_t rowsTaken = failed.rows.size() / RowBytes(kWidth, false);
      EXPECT_GT(rowsTaken, 1u);
      EXPECT_LT(rowsTaken, kHeight);
      EXPECT_EQ(messages.texts.size(), 1u);
    }
    {
      PngReader reader(Path("grey.png"));
      int taken = 0;
      EXPECT_THROW(ForEachImageRow(reader, false, decoding,
                                   [&](const uint8_t*, uint32_t) {
                                     ++taken;
                                     throw Failure("no more rows");
                                   }),
                   ToolError);
      EXPECT_EQ(taken, 1);
    }
    ExpectNothingLeft("engine failure");
  }
}

// The tool decodes a large picture read row by row on a second thread, with a queue of a few MiB
// whatever the rows' width; a smaller picture, or an interlaced one (decoded whole when opened), on the
// calling thread.
TEST_F(DecodedRows, LargePicturesAloneAreDecodedOnASecondThread) {
  const uint32_t side = 1024;  // side * side is kThreadedDecodingPixels
  const std::vector<uint8_t> flat(static_cast<size_t>(side) * side, 200);
  WritePng(Path("large.png"), side, side, PNG_FORMAT_GRAY, flat);
  WritePng(Path("small.png"), side, side - 1, PNG_FORMAT_GRAY, flat);
  const uint32_t widest = 32772;
  WritePng(Path("wide.png"), widest, 40, PNG_FORMAT_GRAY, std::vector<uint8_t>(widest * 40, 7));
  // The large picture interlaced, through libpng's writer.
  {
    FILE* file = std::fopen(Path("interlaced.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(side, const_cast<png_bytep>(flat.data()));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
  const struct {
    const char* name;
    bool threaded;
  } kCases[] = {{"large.png", true}, {"wide.png", true}, {"small.png", false}, {"interlaced.png", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PngReader reader(Path(c.name));
    for (const bool bits : {false, true}) {
      const RowDecoding decoding = DecodingFor(reader, bits);
      EXPECT_EQ(decoding.threaded, c.threaded);
      if (!decoding.threaded) continue;
      const uint64_t queueBytes =
          static_cast<uint64_t>(decoding.blocks) * decoding.blockRows * RowBytes(reader.width(), bits);
      EXPECT_GE(decoding.blocks, 2u) << "the decoder fills a block while the engine takes another";
      EXPECT_LE(queueBytes, 8u << 20);
      EXPECT_GE(queueBytes, 1u << 20) << "blocks of many rows, not a hand-over per row";
    }
  }
}

}  // namespace
}  // namespace ostrelin::tools

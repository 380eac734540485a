// The rendering road driven from PNG images and a stroke script.
#include "tools/render.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "ostrelin/ostrelin.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "tools/engine_messages.h"
#include "tools/file_io.h"
#include "tools/image_rows.h"
#include "tools/preview.h"
#include "tools/settings_check.h"
#include "tools/settings_json.h"
#include "tools/stderr_trace.h"
#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

// Each ostrelinGetBinary call asks for at most this many bytes (1 MiB), and the read-back buffer
// is this size.
constexpr uint32_t kReadChunkBytes = 1u << 20;

// Lets a unique_ptr<void> release the calloc'd engine blocks with std::free, which matches how
// they were allocated.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

// The three records, allocated zero-filled at the sizes the engine asks for, and released after
// ostrelinClean has closed what hangs from them.
class EngineRecords {
 public:
  // The engine reports the three sizes, and each block is matched to its record by name. If any
  // allocation fails, a Failure is thrown and the unique_ptrs free the blocks already obtained.
  EngineRecords() {
    int32_t spoolSize = 0, contextSize = 0, jobSize = 0;
    RechercheTailleDePiPgPo(&spoolSize, &contextSize, &jobSize);
    ctx_.reset(std::calloc(1, static_cast<size_t>(contextSize)));
    spool_.reset(std::calloc(1, static_cast<size_t>(spoolSize)));
    job_.reset(std::calloc(1, static_cast<size_t>(jobSize)));
    if (!ctx_ || !spool_ || !job_) throw Failure("not enough memory for the engine's records");
  }
  // Runs ostrelinClean only between Opened and Clean. An exception thrown after ostrelinInit
  // therefore still closes the engine's stream, and because this body runs before the members are
  // destroyed, that happens before the blocks are freed.
  ~EngineRecords() {
    if (open_) ostrelinClean(ctx(), spool(), job());
  }
  // A copy would free the same blocks twice and could clean the same job twice.
  EngineRecords(const EngineRecords&) = delete;
  EngineRecords& operator=(const EngineRecords&) = delete;

  OstrelinContext* ctx() { return static_cast<OstrelinContext*>(ctx_.get()); }
  OstrelinSpool* spool() { return static_cast<OstrelinSpool*>(spool_.get()); }
  OstrelinJob* job() { return static_cast<OstrelinJob*>(job_.get()); }

  // Call this immediately after ostrelinInit so that any later throw still reaches ostrelinClean
  // through the destructor.
  void Opened() { open_ = true; }
  // Ends the job; false when closing the stream failed.
  bool Clean() {
    // open_ is cleared before the call, so a failing ostrelinClean is not repeated by the
    // destructor.
    open_ = false;
    return ostrelinClean(ctx(), spool(), job()) == 0;
  }

  // Shows the engine's messages of the last call; throws, with its fatal message and where it
  // happened, when the call ended through the engine's error frame.
  void Check(EngineMessages* messages, const std::string& call) {
    CheckNamedLater(messages, [&] { return call; });
  }
  // The same for calls made for every row: callName() makes the call's name only when it is shown.
  template <typename CallName>
  void CheckNamedLater(EngineMessages* messages, const CallName& callName) {
    // A nonzero lastError marks a call that ended through the engine's error frame.
    const bool failed = ctx()->lastError != 0;
    std::vector<std::string> lines;
    // With no held messages (holdMessages false), lines stays empty. A successful call then prints
    // nothing, and a failed one falls back to the generic line below.
    if (messages != nullptr) lines = messages->Take(*ctx(), failed);
    if (!failed) {
      for (const std::string& line : lines) std::cerr << "ostrelin: " << line << '\n';
      return;
    }
    // The kind shown is lastError minus one; for example, lastError 3 is reported as "error kind
    // 2".
    if (lines.empty())
      lines.push_back("the engine stopped with error kind " + std::to_string(ctx()->lastError - 1));
    // Every line but the last goes to standard error. The last line becomes the Failure text, and
    // callName() is evaluated only here, so a per-row name is built only when a row fails.
    for (size_t i = 0; i + 1 < lines.size(); ++i) std::cerr << "ostrelin: " << lines[i] << '\n';
    throw Failure(lines.back() + "; no job written (the engine stopped in " + callName() + ")");
  }

 private:
  std::unique_ptr<void, FreeDeleter> ctx_;
  std::unique_ptr<void, FreeDeleter> spool_;
  std::unique_ptr<void, FreeDeleter> job_;
  // True from Opened until Clean; the destructor reads it to decide whether the job still needs
  // closing.
  bool open_ = false;
};

std::string CallName(const StrokeCommand& command) {
  const std::string at = command.line > 0 ? " (script line " + std::to_string(command.line) + ")" : "";
  switch (command.kind) {
    case StrokeCommand::Kind::kColour:
      return "ostrelinGnfToTdSetIndexColor" + at;
    case StrokeCommand::Kind::kPenUp:
      return "ostrelinGnfToTdPu2dA" + at;
    case StrokeCommand::Kind::kPenDown:
      return "ostrelinGnfToTdPd2dA" + at;
    case StrokeCommand::Kind::kEof:
      return "ostrelinGnfToTdEof" + at;
  }
  // Reached only for a kind value outside the four enumerators.
  return "?";
}

// Image pixels from which a job counts as large enough for a progress bar.
constexpr uint64_t kProgressPixels = 4000000;

// A bar on standard error: "ostrelin: <label> [=====     ]  50%", redrawn when the percentage changes.
class ProgressBar {
 public:
  // The bar is disabled when total is 0, which also keeps Advance from dividing by zero.
  ProgressBar(bool enabled, uint64_t total) : enabled_(enabled && total > 0), total_(total) {}
  ~ProgressBar() { Done(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Advance(uint64_t units) {
    if (!enabled_) return;
    done_ += units;
    // Example: 2,000,000 of 4,000,000 pixels gives 50. The bar is redrawn only when the percentage
    // changes, and since shown_ starts at -1, the first Advance always draws.
    const auto percent = static_cast<int>(done_ * 100 / total_);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 40;
    // At 50 %, filled is 50 * 40 / 100 = 20. The %.* takes that many '=' from the 40-character
    // string, %*s pads the remaining 20 with spaces, and \r makes each redraw overwrite the last.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\rostrelin: image rows [%.*s%*s] %3d%%", filled,
                 "========================================", kWidth - filled, "", percent);
    std::fflush(stderr);
  }
  // Ends the bar's line; later messages start on a line of their own.
  void Done() {
    // A newline is written only if the bar was ever drawn. Afterwards the bar disables itself, so
    // the destructor's call does nothing.
    if (!enabled_ || shown_ < 0) return;
    std::fputc('\n', stderr);
    shown_ = -1;
    enabled_ = false;
  }

 private:
  bool enabled_;
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_ = -1;
};

// An image checked before the engine is called: its size and how its rows go.
struct CheckedImage {
  ImagePlacement placement;
  uint32_t width = 0;
  uint32_t height = 0;
  // True when the rows go through the one-bit exports, false for grey rows.
  bool bits = false;
};

CheckedImage CheckImage(const ImagePlacement& placement, ImageRows rows) {
  // The reader lives in its own block, so it is destroyed before IsBlackAndWhite reads the file
  // again.
  CheckedImage image{placement};
  {
    PngReader reader(placement.path);
    image.width = reader.width();
    image.height = reader.height();
  }
  // kBits forces one-bit rows, kGrey never uses them, and kAuto asks IsBlackAndWhite.
  image.bits = rows == ImageRows::kBits || (rows == ImageRows::kAuto && IsBlackAndWhite(placement.path));
  // The limit is 262,176 pixels for one-bit rows and 32,772 for grey. A 40,000-pixel-wide
  // black-and-white image passes under kAuto but is refused under kGrey.
  const uint32_t limit = image.bits ? kMaxBitRowPixels : kMaxGreyRowPixels;
  if (image.width > limit) {
    throw Failure(placement.path + ": " + std::to_string(image.width) + " pixels wide; the engine takes " +
                  (image.bits ? "one-bit" : "grey") + " rows of at most " + std::to_string(limit) +
                  " pixels");
  }
  return image;
}

// The image's rows through the bitmap exports, placed at its position in millimetres.
void FeedImage(EngineRecords& records, EngineMessages* messages, const CheckedImage& image,
               uint8_t colourClass, ProgressBar& progress) {
  const std::string& path = image.placement.path;
  // The init export fixes the position and width before any row arrives. Only the one-bit init
  // takes the colour class.
  if (image.bits) {
    ostrelinGnfToHmapBitInit(records.ctx(), records.spool(), records.job(), image.placement.xMm,
                             image.placement.yMm, image.width, colourClass);
    records.Check(messages, "ostrelinGnfToHmapBitInit (" + path + ")");
  } else {
    ostrelinGnfToHmapOctetInit(records.ctx(), records.spool(), records.job(), image.placement.xMm,
                               image.placement.yMm, image.width);
    records.Check(messages, "ostrelinGnfToHmapOctetInit (" + path + ")");
  }
  // The picture is decoded on a second thread while the engine takes its rows on this one (a large
  // picture), or row by row here.
  PngReader reader(path);
  // The callback receives each decoded row with its index y and makes one export call per row. The
  // engine is checked after every row, so the first failing row stops the feed with its row
  // number.
  ForEachImageRow(reader, image.bits, DecodingFor(reader, image.bits), [&](const uint8_t* row, uint32_t y) {
    const char* call = image.bits ? "ostrelinGnfToHmapBit" : "ostrelinGnfToHmapOctet";
    if (image.bits) {
      ostrelinGnfToHmapBit(records.ctx(), records.spool(), records.job(), row);
    } else {
      ostrelinGnfToHmapOctet(records.ctx(), records.spool(), records.job(), row);
    }
    records.CheckNamedLater(
        messages, [&] { return std::string(call) + " (" + path + " row " + std::to_string(y) + ")"; });
    // Each row advances the bar by its width, so the bar's total is the sum of width × height over
    // all images.
    progress.Advance(image.width);
  });
}

}  // namespace

uint64_t RenderPageJob(const std::vector<uint8_t>& settings, const RenderPage& page, std::ostream& out,
                       const RenderOptions& options) {
  // colourClass is unsigned, so only the upper bound needs checking.
  if (options.colourClass > 8)
    throw UsageError("colour class " + std::to_string(options.colourClass) + ": 0 to 8");
  std::vector<CheckedImage> images;
  uint64_t pixels = 0;
  // Every image is opened and checked before the records are allocated, so an unusable image fails
  // before ostrelinInit runs.
  for (const ImagePlacement& placement : page.images) {
    images.push_back(CheckImage(placement, options.rows));
    pixels += static_cast<uint64_t>(images.back().width) * images.back().height;
  }

  const StderrTrace trace(options.trace);
  std::optional<EngineMessages> held;
  if (options.holdMessages)
    held.emplace(EngineInputs{"", options.settingsName, "", platform::posix::TemporaryDirectory()});
  // A null pointer makes Check print nothing from the engine and fall back to its generic failure
  // line.
  EngineMessages* messages = held ? &*held : nullptr;
  EngineRecords records;
  // ostrelinInit receives a writable copy, so the caller's settings record is left unchanged.
  std::vector<uint8_t> record = settings;
  ostrelinInit(records.ctx(), records.spool(), records.job(), record.data());
  // Marked open before the Check, so a failing ostrelinInit is still cleaned by the destructor.
  records.Opened();
  records.Check(messages, "ostrelinInit");

  // For example, a single 2000 × 2000 image reaches the 4,000,000-pixel threshold.
  const bool large = options.progress && pixels >= kProgressPixels;
  {
    // The bar is destroyed at the end of this block, ending its line before any stroke message or
    // the "assembling" line.
    ProgressBar progress(large, pixels);
    for (const CheckedImage& image : images)
      FeedImage(records, messages, image, options.colourClass, progress);
  }

  // Strokes are sent in script order, after all images, and each call is checked before the next.
  for (const StrokeCommand& command : page.strokes) {
    switch (command.kind) {
      case StrokeCommand::Kind::kColour:
        ostrelinGnfToTdSetIndexColor(records.ctx(), records.spool(), records.job(), command.colour);
        break;
      case StrokeCommand::Kind::kPenUp:
        ostrelinGnfToTdPu2dA(records.ctx(), records.spool(), records.job(), command.x, command.y);
        break;
      case StrokeCommand::Kind::kPenDown:
        ostrelinGnfToTdPd2dA(records.ctx(), records.spool(), records.job(), command.x, command.y);
        break;
      case StrokeCommand::Kind::kEof:
        ostrelinGnfToTdEof(records.ctx(), records.spool(), records.job());
        break;
    }
    records.Check(messages, CallName(command));
  }

  if (large) std::fprintf(stderr, "ostrelin: assembling the job\n");
  ostrelinDoBinary(records.ctx(), records.spool(), records.job());
  records.Check(messages, "ostrelinDoBinary");

  // A negative size is treated as a job too large to read back, so nothing is written to out.
  const int32_t size = ostrelinGetBinarySize(records.ctx(), records.spool(), records.job());
  if (size < 0) throw Failure("no job written: the job is larger than 2 GiB and cannot be read back");
  std::vector<uint8_t> chunk(kReadChunkBytes);
  uint64_t written = 0;
  // For a 2,500,000-byte job, the loop reads 1,048,576, then 1,048,576, then 402,848 bytes. A call
  // returning zero or less ends the loop early, and the comparison below turns that into a
  // Failure.
  while (written < static_cast<uint64_t>(size)) {
    const int32_t got =
        ostrelinGetBinary(records.ctx(), records.spool(), records.job(), chunk.data(), kReadChunkBytes);
    if (got <= 0) break;
    out.write(reinterpret_cast<const char*>(chunk.data()), got);
    written += static_cast<uint64_t>(got);
  }
  if (written != static_cast<uint64_t>(size)) {
    throw Failure("no job written: read back " + std::to_string(written) + " of " + std::to_string(size) +
                  " bytes");
  }
  // The job stream is closed only after the whole job has been read back. The destructor then
  // skips ostrelinClean.
  if (!records.Clean()) throw Failure("no job written: closing the engine's job stream failed");
  return written;
}

uint64_t RenderJob(const std::vector<uint8_t>& settings, const std::vector<StrokeCommand>& commands,
                   std::ostream& out, const RenderOptions& options) {
  // A strokes-only page: the image list is empty.
  return RenderPageJob(settings, RenderPage{{}, commands}, out, options);
}

int RenderCommand(const RenderCommandArguments& arguments) {
  if (arguments.images.empty() && arguments.script.empty()) {
    throw UsageError("render needs --strokes FILE, --image FILE.png, or both");
  }
  if (arguments.script == "-" && arguments.settings == "-") {
    throw UsageError("the script and the settings cannot both come from standard input");
  }
  RenderPage page;
  for (const std::string& image : arguments.images) {
    page.images.push_back(ParseImagePlacement(image));
    // Images are opened by path several times (check, black-and-white test, decoding), which
    // standard input cannot provide.
    if (page.images.back().path == "-")
      throw UsageError("--image: images are read from files, not standard input");
  }
  if (!arguments.script.empty()) {
    InputFile script(arguments.script);
    page.strokes = ParseStrokeScript(script.stream(), script.path());
  }
  const std::vector<uint8_t> settings =
      arguments.settings.empty() ? DefaultSettingsRecord() : LoadSettingsFile(arguments.settings);
  RequireSoundSettings(settings, SettingsSourceName(arguments.settings), arguments.force);
  RenderOptions options;
  options.trace = arguments.trace;
  options.settingsName = SettingsSourceName(arguments.settings);
  // The bar is drawn only when standard error is a terminal.
  options.progress = ::isatty(STDERR_FILENO) != 0;
  options.rows = arguments.rows;
  options.colourClass = static_cast<uint8_t>(arguments.colourClass);
  // This range check throws before the options are used, whatever the cast on the line above
  // produced.
  if (arguments.colourClass < 0 || arguments.colourClass > 8) {
    throw UsageError("--class " + std::to_string(arguments.colourClass) + ": colour classes are 0 to 8");
  }
  OutputFile out(arguments.output);
  const uint64_t bytes = RenderPageJob(settings, page, out.stream(), options);
  // Commit is reached only if RenderPageJob returned; any Failure thrown during rendering skips
  // it.
  out.Commit();
  std::cerr << "ostrelin: wrote " << bytes << " bytes to "
            << (arguments.output == "-" ? std::string("standard output") : arguments.output) << '\n';
  if (!arguments.preview.empty()) {
    if (arguments.output == "-") throw UsageError("--preview needs the job in a file (-o FILE)");
    // The preview is drawn from the file just committed under its final name.
    WritePreviewFile(arguments.output, arguments.preview);
  }
  return kExitOk;
}

}  // namespace ostrelin::tools

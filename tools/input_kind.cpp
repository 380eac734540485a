// What an input file looks like, from its first bytes.
#include "tools/input_kind.h"

#include <cstring>

#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

// The explicit size serves binary signatures. An input shorter than the prefix never matches.
bool StartsWith(const std::string& head, const char* prefix, size_t size) {
  return head.size() >= size && std::memcmp(head.data(), prefix, size) == 0;
}

bool StartsWith(const std::string& head, const char* prefix) {
  return StartsWith(head, prefix, std::strlen(prefix));
}

// Bytes at the start that decide whether an input is text: HPGL may carry binary raster data after
// an escape further on, but starts with commands.
constexpr size_t kTextStartBytes = 32;

// Text as HPGL files start: printable bytes, white space, and the control bytes HPGL and its escapes
// use (ESC, ETX, form feed, Ctrl-Z at the end); bytes above 127 are allowed in labels.
bool LooksLikeText(const std::string& head) {
  // Only the first kTextStartBytes bytes are judged, or the whole head when it is shorter, so
  // later raster data in an HPGL file does not make it binary.
  for (const char c : head.substr(0, kTextStartBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned makes bytes above 127 pass the >= 32 test, as labels need. DEL (127)
    // passes too.
    if (byte >= 32 || byte == '\t' || byte == '\r' || byte == '\n' || byte == 27 || byte == 3 || byte == 12 ||
        byte == 26) {
      continue;
    }
    return false;
  }
  return true;
}

// The first bytes after leading white space, lower-cased.
std::string LeadingText(const std::string& head) {
  // White space is skipped first, so a drawing that opens with blank lines is still recognised. At
  // most 256 bytes are kept and lower-cased, so "<SVG" matches as well.
  size_t start = 0;
  while (start < head.size() && std::strchr(" \t\r\n", head[start]) != nullptr) ++start;
  std::string text = head.substr(start, 256);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

InputKind RecogniseInput(const std::string& head) {
  // The empty test comes first, since every signature test below needs at least one byte.
  if (head.empty()) return InputKind::kEmpty;
  // Binary and document signatures are tested before the text test at the end. Otherwise a PDF or
  // PostScript file, which starts with printable bytes, would pass as text.
  if (StartsWith(head, "!LA") || StartsWith(head, "!LB") || StartsWith(head, "!RA") ||
      StartsWith(head, "\xFF\xFD", 2)) {
    return InputKind::kJob;
  }
  if (StartsWith(head, "%PDF-")) return InputKind::kPdf;
  if (StartsWith(head, "%!PS") || StartsWith(head, "\xC5\xD0\xD3\xC6", 4)) return InputKind::kPostScript;
  if (StartsWith(head, "\x89PNG\r\n\x1A\n", 8)) return InputKind::kPng;
  if (StartsWith(head, "\xFF\xD8\xFF", 3)) return InputKind::kJpeg;
  if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return InputKind::kGif;
  if (StartsWith(head, "PK\x03\x04", 4) || StartsWith(head, "PK\x05\x06", 4)) return InputKind::kZip;
  if (StartsWith(head, "\x1F\x8B", 2)) return InputKind::kGzip;
  // The literal is split because a hex escape takes every hex digit that follows, so "\x7FELF"
  // would not be byte 127 followed by "ELF".
  if (StartsWith(head,
                 "\x7F"
                 "ELF") ||
      StartsWith(head, "MZ") || StartsWith(head, "\xCF\xFA\xED\xFE", 4) || StartsWith(head, "#!")) {
    return InputKind::kExecutable;
  }
  const std::string text = LeadingText(head);
  // rfind(x, 0) == 0 is a starts-with test. An XML document counts as SVG only when "<svg" appears
  // within the 256 lower-cased bytes that LeadingText keeps.
  if (text.rfind("<svg", 0) == 0 || (text.rfind("<?xml", 0) == 0 && text.find("<svg") != std::string::npos)) {
    return InputKind::kSvg;
  }
  // What matches no signature falls back here: text when its start is all text bytes, binary
  // otherwise.
  return LooksLikeText(head) ? InputKind::kText : InputKind::kBinary;
}

std::string DescribeInput(InputKind kind) {
  switch (kind) {
    case InputKind::kEmpty:
      return "empty";
    case InputKind::kJob:
      return "an engraver job stream";
    case InputKind::kPdf:
      return "a PDF document";
    case InputKind::kPostScript:
      return "a PostScript document";
    case InputKind::kPng:
      return "a PNG image";
    case InputKind::kJpeg:
      return "a JPEG image";
    case InputKind::kGif:
      return "a GIF image";
    case InputKind::kSvg:
      return "an SVG drawing";
    case InputKind::kZip:
      return "a ZIP archive (or a document packed as one)";
    case InputKind::kGzip:
      return "gzip-compressed data";
    case InputKind::kExecutable:
      return "a program";
    case InputKind::kBinary:
      return "binary data";
    case InputKind::kText:
      return "text (HPGL or another)";
  }
  // Reached only for a value outside the enumerators, since every one of them returns above.
  return "unknown";
}

// Text returns at once. An empty input throws a Failure, not a UsageError. Every other kind sets
// its advice and reaches the shared UsageError after the switch.
void RequireHpglInput(InputKind kind, const std::string& name) {
  std::string advice;
  switch (kind) {
    case InputKind::kText:
      return;
    case InputKind::kEmpty:
      throw Failure(name + ": no data");
    case InputKind::kJob:
      advice =
          "it is a job already: look at it with \"ostrelin info\", \"ostrelin preview\" or \"ostrelin dump\"";
      break;
    case InputKind::kPdf:
    case InputKind::kPostScript:
      advice = "print it as HPGL first (for example \"pstoedit -f hpgl " + name +
               " drawing.hpgl\"), or make PNG images of it for \"ostrelin render --image\"";
      break;
    case InputKind::kPng:
      advice = "pictures are engraved with \"ostrelin render --image " + name + " -o job.bin\"";
      break;
    case InputKind::kJpeg:
    case InputKind::kGif:
      advice = "convert it to PNG and engrave it with \"ostrelin render --image PICTURE.png -o job.bin\"";
      break;
    case InputKind::kSvg:
      advice = "save it as HPGL from a drawing program (Inkscape has an HPGL output) and print that";
      break;
    case InputKind::kZip:
    case InputKind::kGzip:
      advice = "unpack it and print the HPGL file inside";
      break;
    case InputKind::kExecutable:
    case InputKind::kBinary:
      advice = "give the HPGL file a drawing program wrote";
      break;
  }
  throw UsageError(name + ": " + DescribeInput(kind) + ", not HPGL; " + advice +
                   " (--force reads it as HPGL anyway)");
}

// Binary data is let through along with jobs. The default branch covers PDF, PostScript, JPEG,
// GIF, SVG, ZIP, gzip and programs.
void RequireJobInput(InputKind kind, const std::string& name) {
  switch (kind) {
    case InputKind::kJob:
    case InputKind::kBinary:
      return;
    case InputKind::kEmpty:
      throw Failure(name + ": empty, not a job stream");
    case InputKind::kText:
      throw Failure(name + ": " + DescribeInput(kind) +
                    ", not a job stream; make a job of HPGL with \"ostrelin print " + name + " -o job.bin\"");
    case InputKind::kPng:
      throw Failure(name + ": " + DescribeInput(kind) +
                    ", not a job stream; make a job of a picture with \"ostrelin render --image " + name +
                    " -o job.bin\"");
    default:
      throw Failure(name + ": " + DescribeInput(kind) +
                    ", not a job stream; jobs are made by \"ostrelin print\" (HPGL) and \"ostrelin render\" "
                    "(PNG images, stroke scripts)");
  }
}

// stream_ reads through this object as its buffer. The head is read in the constructor body and
// shrunk to the bytes actually read, so a source shorter than headBytes leaves a shorter head and
// a source that is at its end.
PeekedInput::PeekedInput(std::istream& source, size_t headBytes) : source_(source), stream_(this) {
  head_.resize(headBytes);
  source_.read(head_.data(), static_cast<std::streamsize>(headBytes));
  head_.resize(static_cast<size_t>(source_.gcount()));
}

// Bytes are served in three stages: those still in the get area, then the head once, then 64 KiB
// chunks from the source. An empty head falls straight through to the source. Once the source has
// failed or reached its end, eof is returned without another read.
PeekedInput::int_type PeekedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!headServed_) {
    headServed_ = true;
    if (!head_.empty()) {
      setg(head_.data(), head_.data(), head_.data() + head_.size());
      return traits_type::to_int_type(*gptr());
    }
  }
  if (!source_) return traits_type::eof();
  source_.read(buffer_, sizeof buffer_);
  const auto got = source_.gcount();
  if (got <= 0) return traits_type::eof();
  setg(buffer_, buffer_, buffer_ + got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace ostrelin::tools

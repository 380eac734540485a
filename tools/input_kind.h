// What an input file looks like, from its first bytes: so that print refuses a PDF or a picture
// instead of reading it as HPGL, and info, preview and dump say what a file that is no job is.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace ostrelin::tools {

enum class InputKind {
  kEmpty,
  kJob,  // an engraver job stream
  kPdf,
  kPostScript,
  kPng,
  kJpeg,
  kGif,
  kSvg,
  kZip,
  kGzip,
  kExecutable,
  kBinary,  // bytes that fit none of the above and are not text
  kText,    // text, HPGL among it
};

// Bytes of an input looked at to recognise it.
constexpr size_t kInputHeadBytes = 512;

// The kind of an input whose first bytes (up to kInputHeadBytes; all of them for a shorter input) are head.
InputKind RecogniseInput(const std::string& head);

// "a PDF document", "a PNG image", ...
std::string DescribeInput(InputKind kind);

// Throws for an input print cannot read as HPGL: Failure "no data" for an empty one, UsageError naming
// what it looks like and what to do for a document, picture, archive, program or job.
void RequireHpglInput(InputKind kind, const std::string& name);

// Throws a Failure for an input that is recognisably something other than a job stream (text, a
// document, a picture ...), naming it and the command that makes a job of it. Unknown binary data is
// let through: a damaged job stream is binary too.
void RequireJobInput(InputKind kind, const std::string& name);

// An input stream whose first bytes have been read ahead: the stream gives them first, then the rest.
class PeekedInput : private std::streambuf {
 public:
  PeekedInput(std::istream& source, size_t headBytes);
  const std::string& head() const { return head_; }
  std::istream& stream() { return stream_; }
  // True when reading the source failed (not at its end).
  bool bad() const { return source_.bad(); }

 private:
  int_type underflow() override;

  std::istream& source_;
  std::string head_;
  bool headServed_ = false;
  char buffer_[65536];
  std::istream stream_;
};

}  // namespace ostrelin::tools

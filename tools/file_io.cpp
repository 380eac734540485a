// Files of the command-line tool.
#include "tools/file_io.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>

#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

// Call this straight after the failing call: it reads errno, which any later library call may
// overwrite.
std::string SystemReason() { return std::strerror(errno); }

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t maxBytes) {
  InputFile input(path);
  std::vector<uint8_t> bytes;
  char chunk[65536];
  std::istream& in = input.stream();
  // The size check runs before each append, so the vector never grows past maxBytes, and a file of
  // exactly maxBytes is accepted. The last short read still lands: read sets eof, but gcount keeps
  // the partial chunk's count.
  while (in) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<size_t>(in.gcount());
    if (bytes.size() + got > maxBytes) {
      throw Failure(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (in.bad()) throw Failure(path + ": read error");
  return bytes;
}

// For "-" the stream stays on std::cin and the name shown is "<stdin>". For other paths it is
// pointed at the owned ifstream only once that has opened.
InputFile::InputFile(const std::string& path) : path_(path == "-" ? "<stdin>" : path), stream_(&std::cin) {
  if (path == "-") return;
  file_ = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*file_) throw Failure(path + ": cannot open: " + SystemReason());
  stream_ = file_.get();
}

}  // namespace ostrelin::tools

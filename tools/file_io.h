// Files of the command-line tool: whole small inputs and streamed large inputs (outputs are in
// output_file.h), where the name "-" stands for standard input or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/output_file.h"

namespace ostrelin::tools {

// Reads a whole file (or standard input for "-"); refuses files larger than maxBytes.
// Throws Failure when the file cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t maxBytes);

// An input stream on a file or on standard input.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  std::istream& stream() { return *stream_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<std::ifstream> file_;
  std::istream* stream_;
};

}  // namespace ostrelin::tools

// Outputs of the command-line tool. A regular file (an existing one, a new one, or the file a symlink
// leads to) is written to a temporary file in the same directory and renamed over it only when the
// command succeeds: a failed or interrupted command leaves the previous file as it was and no partial
// file. Anything that is not a regular file (a device, a FIFO, standard output) is written through and
// never replaced.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace ostrelin::tools {

// Where one output goes, opened for writing.
class OutputTarget {
 public:
  // path "-" is standard output. Throws Failure naming the path and the system's reason when the
  // output cannot be opened (or no temporary file can be made beside it). With openThrough false, an
  // output written through is only looked at, not opened (fd() is then -1): whoever writes opens it.
  explicit OutputTarget(const std::string& path, bool openThrough = true);
  // Without Commit, the temporary file is removed.
  ~OutputTarget();
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Descriptor to write to: the temporary file, the written-through file, or 1.
  int fd() const { return fd_; }
  // The name given by the user, "standard output" for "-".
  const std::string& name() const { return name_; }
  // The file the bytes go to now: the temporary file or the file written through ("" for standard output).
  const std::string& writePath() const { return writePath_; }
  // The file that holds the output once committed ("" for standard output).
  const std::string& finalPath() const { return finalPath_; }
  // True when the output is a regular file replaced on Commit.
  bool replaces() const { return !temporaryPath_.empty(); }
  bool isTerminal() const;

  // Writes all bytes; false (errno set) when the output refused some.
  bool WriteAll(const void* data, size_t size);
  // Closes the output and, for a regular file, renames the temporary file over it. Throws Failure
  // naming the output and the system's reason.
  void Commit();
  // Closes the descriptor without committing (a later Commit only renames); throws as Commit.
  void Close();

 private:
  std::string name_;
  std::string finalPath_;
  std::string temporaryPath_;
  std::string writePath_;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool committed_ = false;
  int slot_ = -1;  // place in the list of files removed on SIGINT and SIGTERM
};

// A file of the command's own beside an output (a part of it being made) that a signal must not leave
// behind either: removed when destroyed, or by the signal handler.
class PendingFile {
 public:
  explicit PendingFile(std::string path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
};

// A stream buffer that writes to a descriptor; after the first refused write it takes nothing more
// and keeps the system's error.
class FdStreamBuf : public std::streambuf {
 public:
  explicit FdStreamBuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FdStreamBuf() override { sync(); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  bool Drain();
  int fd_;
  int error_ = 0;
  char buffer_[65536];
};

// An output written through a stream: the file appears complete or not at all.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return stream_; }
  const OutputTarget& target() const { return target_; }
  // Flushes and puts the output in place; throws Failure when a write, the close or the rename failed.
  void Commit();

 private:
  OutputTarget target_;
  FdStreamBuf buffer_;
  std::ostream stream_;
};

// Removes every temporary output file still pending; used by the signal handler and exposed for tests.
void RemovePendingOutputs();

}  // namespace ostrelin::tools

// Outputs of the command-line tool: temporary file and rename for regular files, write-through for
// the rest, and removal of pending temporary files when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the
// program.
#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/tool_error.h"

namespace ostrelin::tools {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// Temporary files that a signal must not leave behind. A slot's path is complete before the slot is
// marked used, so the handler reads only finished paths.
constexpr int kPendingSlots = 8;
struct PendingSlot {
  std::atomic<int> used{0};
  char path[PATH_MAX];
};
PendingSlot gPending[kPendingSlots];
std::atomic<bool> gHandlersInstalled{false};

extern "C" void RemovePendingAndReraise(int signal) {
  RemovePendingOutputs();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallHandlers() {
  if (gHandlersInstalled.exchange(true)) return;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

int Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallHandlers();
  for (int i = 0; i < kPendingSlots; ++i) {
    if (gPending[i].used.load() != 0) continue;
    std::memcpy(gPending[i].path, path.c_str(), path.size() + 1);
    gPending[i].used.store(1);
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) gPending[slot].used.store(0);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a chain of symlinks leads to (the path itself when it is no symlink); the last target may
// not exist yet. Throws on a loop.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (length < 0) throw Failure(path + ": cannot read the link: " + Reason(errno));
    target.resize(static_cast<size_t>(length));
    current = target.front() == '/' ? target : DirectoryOf(current) + "/" + target;
  }
  throw Failure(path + ": too many levels of symbolic links");
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void RemovePendingOutputs() {
  for (PendingSlot& slot : gPending) {
    if (slot.used.load() != 0) ::unlink(slot.path);
  }
}

OutputTarget::OutputTarget(const std::string& path, bool openThrough)
    : name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  if (path.empty()) throw UsageError("an empty output file name");
  // The system follows the links (also the special ones of /proc, as /dev/stdout); a new file, or the
  // missing target of a symlink, is found by following the links by hand.
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) throw Failure(path + ": " + Reason(errno));
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) throw Failure(path + ": is a directory");
    // A device or a FIFO takes the bytes as they come; it is never replaced.
    writePath_ = path;
    if (!openThrough) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw Failure(path + ": cannot open for writing: " + Reason(errno));
    ownsFd_ = true;
    return;
  }
  std::string resolved;
  struct stat own {};
  if (exists && ::lstat(path.c_str(), &own) == 0 && !S_ISLNK(own.st_mode)) {
    resolved = path;
  } else if (exists) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) throw Failure(path + ": " + Reason(errno));
    resolved = real;
    std::free(real);
  } else {
    resolved = FollowLinks(path);
  }
  finalPath_ = resolved;
  std::string pattern = DirectoryOf(resolved) + "/." + BaseOf(resolved) + ".ostrelin-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0)
    throw Failure(path + ": cannot create a file in " + DirectoryOf(resolved) + ": " + Reason(errno));
  ownsFd_ = true;
  temporaryPath_ = pattern;
  writePath_ = pattern;
  slot_ = Register(temporaryPath_);
  // The new file gets the permissions the old one had, or those a new file would get.
  if (exists) {
    ::fchmod(fd_, info.st_mode & 07777);
    if (::fchown(fd_, info.st_uid, info.st_gid) != 0) {
      // Only the owner's identity is lost; the content and permissions are right.
    }
  } else {
    ::fchmod(fd_, 0666 & ~CurrentUmask());
  }
}

OutputTarget::~OutputTarget() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
  if (!temporaryPath_.empty() && !committed_) ::unlink(temporaryPath_.c_str());
  Unregister(slot_);
}

bool OutputTarget::isTerminal() const { return fd_ >= 0 && ::isatty(fd_) != 0; }

bool OutputTarget::WriteAll(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void OutputTarget::Close() {
  if (!ownsFd_ || fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw Failure(name_ + ": cannot write: " + Reason(errno));
}

void OutputTarget::Commit() {
  if (committed_) return;
  if (!ownsFd_) {
    committed_ = true;
    return;
  }
  if (fd_ >= 0 && !temporaryPath_.empty() && ::fsync(fd_) != 0 && errno != EINVAL) {
    throw Failure(name_ + ": cannot write: " + Reason(errno));
  }
  Close();
  if (!temporaryPath_.empty() && ::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
    throw Failure(name_ + ": cannot put the output in place: " + Reason(errno));
  }
  committed_ = true;
  Unregister(slot_);
  slot_ = -1;
}

bool FdStreamBuf::Drain() {
  const char* data = pbase();
  size_t size = static_cast<size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written == 0 ? ENOSPC : errno;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdStreamBuf::sync() { return Drain() ? 0 : -1; }

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize size) {
  std::streamsize done = 0;
  while (done < size) {
    if (error_ != 0) return done;
    const std::streamsize room = epptr() - pptr();
    if (room == 0) {
      if (!Drain()) return done;
      continue;
    }
    const std::streamsize take = std::min(room, size - done);
    std::memcpy(pptr(), data + done, static_cast<size_t>(take));
    pbump(static_cast<int>(take));
    done += take;
  }
  return done;
}

OutputFile::OutputFile(const std::string& path) : target_(path), buffer_(target_.fd()), stream_(&buffer_) {}

OutputFile::~OutputFile() = default;

void OutputFile::Commit() {
  stream_.flush();
  if (buffer_.error() != 0 || !stream_) {
    throw Failure(target_.name() + ": cannot write: " + Reason(buffer_.error() != 0 ? buffer_.error() : EIO));
  }
  target_.Commit();
}

PendingFile::PendingFile(std::string path) : path_(std::move(path)), slot_(Register(path_)) {}

PendingFile::~PendingFile() {
  ::unlink(path_.c_str());
  Unregister(slot_);
}

}  // namespace ostrelin::tools

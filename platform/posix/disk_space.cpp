// POSIX disk space: the blocks of the temporary directory's file system left to unprivileged writers.
#include <sys/statvfs.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace ostrelin::platform {
namespace {

class PosixDiskSpace final : public DiskSpace {
 public:
  bool FreeTemporaryBytes(uint64_t* bytes) override {
    struct statvfs info {};
    if (::statvfs(posix::TemporaryDirectory().c_str(), &info) != 0) return false;
    const uint64_t blockBytes = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const uint64_t blocks = info.f_bavail;
    *bytes = blockBytes != 0 && blocks > UINT64_MAX / blockBytes ? UINT64_MAX : blocks * blockBytes;
    return true;
  }
};

}  // namespace

DiskSpace& NativeDiskSpace() {
  static PosixDiskSpace space;
  return space;
}

}  // namespace ostrelin::platform

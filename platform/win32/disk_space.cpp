// Windows disk space: the bytes left to this user on the volume of the temporary path, where the
// layer files and scratch streams are made.
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace ostrelin::platform {
namespace {

class Win32DiskSpace final : public DiskSpace {
 public:
  bool FreeTemporaryBytes(uint64_t* bytes) override {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) return false;
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(directory, &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
  }
};

}  // namespace

DiskSpace& NativeDiskSpace() {
  static Win32DiskSpace space;
  return space;
}

}  // namespace ostrelin::platform

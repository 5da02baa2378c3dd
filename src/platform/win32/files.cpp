#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <io.h>

#include "platform/platform_files.h"

namespace platform {
namespace {

// Creation, writing and closing report GetLastError() numbers; renaming,
// deleting and reading go through the C library and report errno values.
// Both number a missing file 2 (ERROR_FILE_NOT_FOUND and ENOENT).
class windowsFileSystem final : public fileSystem {
 public:
  int createExclusive(const std::string& path, handle& file) override {
    file = invalidHandle;
    // No sharing keeps every other opener out while the file is written;
    // write-through puts each write on stable storage before it returns.
    HANDLE created = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (created == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    file = reinterpret_cast<handle>(created);
    return 0;
  }

  int write(handle file, const void* data, uint32_t size, uint32_t& written) override {
    DWORD count = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, size, &count, nullptr)) {
      written = 0;
      return static_cast<int>(::GetLastError());
    }
    written = count;
    return 0;
  }

  int close(handle file) override {
    return ::CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : static_cast<int>(::GetLastError());
  }

  int rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& path) override { return ::_unlink(path.c_str()) == 0 ? 0 : errno; }

  int readAll(const std::string& path, std::string& contents) override {
    FILE* file = nullptr;
    errno_t opened = ::fopen_s(&file, path.c_str(), "rb");
    if (opened != 0 || file == nullptr) return opened != 0 ? opened : ENOENT;
    contents.clear();
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
      int error = errno != 0 ? errno : EIO;
      std::fclose(file);
      return error;
    }
    contents.resize(static_cast<size_t>(length));
    size_t got = length > 0 ? std::fread(&contents[0], 1, contents.size(), file) : 0;
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return EIO;
    // A file that shrank while it was read yields what was there.
    contents.resize(got);
    return 0;
  }

  bool isMissing(int error) const override { return error == ENOENT; }
};

}  // namespace

fileSystem& systemFileSystem() {
  static windowsFileSystem files;
  return files;
}

}  // namespace platform

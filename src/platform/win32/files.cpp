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
  handle createExclusive(const std::string& path, int& error) override {
    // No sharing keeps every other opener out while the file is written;
    // write-through puts each write on stable storage before it returns.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = static_cast<int>(::GetLastError());
      return invalidHandle;
    }
    return reinterpret_cast<handle>(file);
  }

  bool write(handle file, const void* data, uint32_t size, uint32_t& written, int& error) override {
    DWORD count = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, size, &count, nullptr)) {
      error = static_cast<int>(::GetLastError());
      written = 0;
      return false;
    }
    written = count;
    return true;
  }

  bool close(handle file, int& error) override {
    if (!::CloseHandle(reinterpret_cast<HANDLE>(file))) {
      error = static_cast<int>(::GetLastError());
      return false;
    }
    return true;
  }

  int rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int remove(const std::string& path) override { return ::_unlink(path.c_str()) == 0 ? 0 : errno; }

  bool readAll(const std::string& path, std::string& contents, int& error) override {
    FILE* file = nullptr;
    errno_t opened = ::fopen_s(&file, path.c_str(), "rb");
    if (opened != 0 || file == nullptr) {
      error = opened != 0 ? opened : ENOENT;
      return false;
    }
    contents.clear();
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
      error = errno != 0 ? errno : EIO;
      std::fclose(file);
      return false;
    }
    contents.resize(static_cast<size_t>(length));
    size_t got = length > 0 ? std::fread(&contents[0], 1, contents.size(), file) : 0;
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      error = EIO;
      return false;
    }
    // A file that shrank while it was read yields what was there.
    contents.resize(got);
    return true;
  }

  bool isMissing(int error) const override { return error == ENOENT; }
};

}  // namespace

fileSystem& systemFileSystem() {
  static windowsFileSystem files;
  return files;
}

}  // namespace platform

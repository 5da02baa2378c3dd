#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <string>
#include <vector>

#include "platform/platform_files.h"

namespace platform {
namespace {

// `path` (in the process's code page, relative or not) as a full path in the
// system's own form: \??\ and the drive path. False with the system's
// error set when it cannot be made.
bool fullSystemPath(const std::string& path, std::wstring& result) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length) <= 0) return false;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  if (written == 0 || written >= needed) return false;
  full.resize(written);
  // A UNC path (\\server\share) is \??\UNC\server\share in this form.
  if (full.compare(0, 2, L"\\\\") == 0) {
    result = L"\\?\?\\UNC\\" + full.substr(2);
  } else {
    result = L"\\?\?\\" + full;
  }
  return true;
}

// Creation, writing, flushing, closing and the calls on a held file report
// GetLastError() numbers; renaming, deleting and reading by name go through
// the C library and report errno values. Both number a missing file 2
// (ERROR_FILE_NOT_FOUND and ENOENT).
class windowsFileSystem final : public fileSystem {
 public:
  int createExclusive(const std::string& path, handle& file) override {
    file = invalidHandle;
    // No sharing keeps every other opener out, writer or deleter, until the
    // handle is closed; write-through puts each write on stable storage
    // before it returns. DELETE lets the holder rename and delete the file
    // through the handle, so the hold lasts through the rename.
    HANDLE created = ::CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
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

  int flush(handle file) override {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(file)) ? 0 : static_cast<int>(::GetLastError());
  }

  // Renamed through the handle: nobody else can open the file in between.
  // The new name goes to the system as a full path in its own form
  // (\??\C:\...), as renaming by name passes it too.
  int renameHeld(handle file, const std::string&, const std::string& to) override {
    std::wstring target;
    if (!fullSystemPath(to, target)) return static_cast<int>(::GetLastError());
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.data(), nameBytes);
    if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size()))) {
      return static_cast<int>(::GetLastError());
    }
    return 0;
  }

  // Marked for deletion through the handle; it goes when the handle closes.
  int removeHeld(handle file, const std::string&) override {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(file), FileDispositionInfo, &info, sizeof info)) {
      return static_cast<int>(::GetLastError());
    }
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

// Windows side of the test programs' own system calls (see loopback.h,
// shared_library.h, temp_dir.h).
#include "testhost/loopback.h"
#include "testhost/shared_library.h"
#include "testhost/temp_dir.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cctype>
#include <cstdlib>

namespace testhost {
namespace {

// The test programs stand where a host stands: Winsock is started before
// anything uses a socket, and the plug-in's code never starts it itself.
struct winsockSession {
  // This is a namespace-scope object, so Winsock 2.2 starts during static initialization, before
  // main. If startup fails the process aborts, since no socket call could work.
  winsockSession() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) std::abort();
  }
  // Cleanup runs at static destruction, after main returns.
  ~winsockSession() { ::WSACleanup(); }
} session;

::SOCKET native(rawSocket socket) { return static_cast<::SOCKET>(socket); }
// INVALID_SOCKET becomes noSocket. native reverses the cast for every other value.
rawSocket handle(::SOCKET socket) { return socket == INVALID_SOCKET ? noSocket : static_cast<rawSocket>(socket); }

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Selects on a one-socket set: the read set when `read` is true, the write set otherwise. Winsock
// ignores the first argument. For example, a timeoutMs of 1500 becomes 1 s plus 500000 µs. The
// result is -1, 0 or 1, as on POSIX.
int waitFor(rawSocket socket, bool read, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(native(socket), &set);
  timeval timeout{timeoutMs / 1000, timeoutMs % 1000 * 1000};
  int ready = ::select(0, read ? &set : nullptr, read ? nullptr : &set, nullptr, &timeout);
  return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

// A module handle is the image's base address. e_lfanew in the DOS header gives the offset of the
// NT headers. The headers are read in the 64-bit layout, so only a PE32+ image yields the right
// directory.
const IMAGE_DATA_DIRECTORY& directory(void* library, int entry) {
  auto* base = static_cast<const unsigned char*>(library);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[entry];
}

std::string upper(std::string text) {
  // The unsigned char cast keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

rawSocket listenLoopback(uint16_t& port, int receiveBuffer) {
  ::SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return noSocket;
  if (receiveBuffer > 0) {
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                 sizeof receiveBuffer);
  }
  sockaddr_in address = loopbackAddress(0);
  int length = sizeof address;
  // Any failing step closes the socket, so a failure holds nothing open and leaves `port`
  // unchanged.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(listener);
    return noSocket;
  }
  port = ntohs(address.sin_port);
  return handle(listener);
}

// Bound without listen, so connects to the reserved port are refused.
rawSocket bindLoopback(uint16_t& port) {
  ::SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return noSocket;
  sockaddr_in address = loopbackAddress(0);
  int length = sizeof address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(socket);
    return noSocket;
  }
  port = ntohs(address.sin_port);
  return handle(socket);
}

rawSocket acceptConnection(rawSocket listener) { return handle(::accept(native(listener), nullptr, nullptr)); }

rawSocket connectLoopback(uint16_t port) {
  ::SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return noSocket;
  sockaddr_in address = loopbackAddress(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(socket);
    return noSocket;
  }
  return handle(socket);
}

// Same sequence as the POSIX version: connect into the listener's backlog, accept, close the
// listener. On a failed connect or accept, both end up noSocket.
bool connectedPair(rawSocket& first, rawSocket& second) {
  uint16_t port = 0;
  rawSocket listener = listenLoopback(port);
  if (listener == noSocket) return false;
  first = connectLoopback(port);
  second = first == noSocket ? noSocket : acceptConnection(listener);
  closeRaw(listener);
  if (second == noSocket && first != noSocket) {
    closeRaw(first);
    first = noSocket;
  }
  return second != noSocket;
}

int waitReadable(rawSocket socket, int timeoutMs) { return waitFor(socket, true, timeoutMs); }
int waitWritable(rawSocket socket, int timeoutMs) { return waitFor(socket, false, timeoutMs); }

long sendBytes(rawSocket socket, const void* data, size_t size) {
  // Winsock takes an int length, so a size above 0x7fffffff is clamped. The returned count then
  // shows as a short send.
  int length = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  return ::send(native(socket), static_cast<const char*>(data), length, 0);
}

long receiveBytes(rawSocket socket, void* data, size_t size) {
  // Clamped the same way as sendBytes. Returns 0 on an orderly close and SOCKET_ERROR (-1) on
  // failure.
  int length = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  return ::recv(native(socket), static_cast<char*>(data), length, 0);
}

void closeRaw(rawSocket socket) { ::closesocket(native(socket)); }

void resetRaw(rawSocket socket) {
  // A zero linger makes closesocket abort the connection with an RST rather than a graceful close.
  linger off{1, 0};
  ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
  ::closesocket(native(socket));
}

bool resetReachesThePeer() {
  // Wine's own ntdll names its version; Windows' does not.
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  // Returns false only when ntdll exports wine_get_version. It also returns true if ntdll cannot
  // be found.
  return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

bool setNonBlockingRaw(rawSocket socket) {
  u_long enabled = 1;
  // FIONBIO with a nonzero value switches the socket to non-blocking mode. There is no flag word
  // to preserve, unlike fcntl.
  return ::ioctlsocket(native(socket), FIONBIO, &enabled) == 0;
}

bool setSendBuffer(rawSocket socket, int bytes) {
  return ::setsockopt(native(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

void* openLibrary(const std::string& path, std::string& reason) {
  HMODULE library = ::LoadLibraryA(path.c_str());
  // On failure `reason` carries only the numeric GetLastError code.
  if (library == nullptr) reason = "LoadLibrary failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

bool exportedNames(const std::string&, void* library, std::set<std::string>& names) {
  // The export directory of the mapped image: every name, and a placeholder
  // for each function exported by ordinal alone.
  const IMAGE_DATA_DIRECTORY& entry = directory(library, IMAGE_DIRECTORY_ENTRY_EXPORT);
  // With no export directory the set is left as it is, and the call still succeeds.
  if (entry.VirtualAddress == 0) return true;
  auto* base = static_cast<const unsigned char*>(library);
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  // AddressOfNames holds RVAs, and each entry is again an RVA of a name string. Both are offsets
  // from the image base.
  auto* nameTable = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    names.insert(reinterpret_cast<const char*>(base + nameTable[i]));
  }
  // Only the count of unnamed functions is used, not which address slots they occupy. For example,
  // 5 functions with 3 names add "#ordinal-only-3" and "#ordinal-only-4".
  for (DWORD i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i) {
    names.insert("#ordinal-only-" + std::to_string(i));
  }
  return true;
}

// Collects DLL names from both the import table and the delay-load table. Upper-casing makes
// "kernel32.dll" and "KERNEL32.dll" one entry.
std::set<std::string> importedLibraries(void* library) {
  std::set<std::string> names;
  auto* base = static_cast<const unsigned char*>(library);
  const IMAGE_DATA_DIRECTORY& imports = directory(library, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (imports.VirtualAddress != 0) {
    // The descriptor array ends at the first entry whose Name is 0.
    for (auto* at = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); at->Name != 0;
         ++at) {
      names.insert(upper(reinterpret_cast<const char*>(base + at->Name)));
    }
  }
  // Delay-loaded DLLs are listed too, even though they load only at first use. This table ends at
  // a zero DllNameRVA.
  const IMAGE_DATA_DIRECTORY& delayed = directory(library, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
  if (delayed.VirtualAddress != 0) {
    for (auto* at = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + delayed.VirtualAddress);
         at->DllNameRVA != 0; ++at) {
      names.insert(upper(reinterpret_cast<const char*>(base + at->DllNameRVA)));
    }
  }
  return names;
}

// Always false on this platform.
bool directoryPermissionsApply() { return false; }

}  // namespace testhost

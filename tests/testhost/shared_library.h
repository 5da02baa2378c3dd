// Loading the built plug-in as a host does (dlopen or LoadLibraryA), and
// reading the names that the library exports and the libraries it imports.
#pragma once

#include <set>
#include <string>

namespace testhost {

// The library's handle, or null with `reason` set.
void* openLibrary(const std::string& path, std::string& reason);
// The address of an export, or null.
void* librarySymbol(void* library, const char* name);

// The names that the library at `path` (loaded as `library`) exports: its
// dynamic symbol table on ELF systems, its export directory on Windows.
// False when the table cannot be read here (no nm on the machine).
bool exportedNames(const std::string& path, void* library, std::set<std::string>& names);

#if defined(_WIN32)
// The DLLs that the loaded library imports, in upper case.
std::set<std::string> importedLibraries(void* library);
#endif

}  // namespace testhost

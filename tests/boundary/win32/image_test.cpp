// The DLL as Windows maps it: linked statically, it needs nothing beyond
// the system's own libraries, so a host machine needs no compiler runtime.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "boundary/plugin_library.h"
#include "testhost/shared_library.h"

namespace {

TEST(WindowsImage, ImportsOnlyLibrariesOfTheSystem) {
  std::set<std::string> names = testhost::importedLibraries(testhost::pluginLibrary::get().handle());
  // Winsock, the tick, the message box and the C runtime.
  const std::set<std::string> system = {"KERNEL32.DLL", "USER32.DLL", "WS2_32.DLL", "WINMM.DLL", "MSVCRT.DLL"};
  EXPECT_EQ(names.count("WS2_32.DLL"), 1u);
  EXPECT_EQ(names.count("WINMM.DLL"), 1u);
  for (const std::string& name : names) {
    EXPECT_TRUE(system.count(name) != 0 || name.rfind("API-MS-WIN-", 0) == 0) << name;
  }
}

}  // namespace

// POSIX file modes: the settings file holds camera passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform_files.h"
#include "testhost/temp_dir.h"

namespace {

// createExclusive must leave mode 0600 both on a new file and on an existing 0644 one, so neither
// the 022 umask nor the file's old mode may decide it.
TEST(PosixFiles, CreatedFilesAreReadableByTheOwnerOnly) {
  testhost::tempDirectory directory;
  platform::fileSystem& files = platform::systemFileSystem();
  ::umask(022);
  testhost::writeFile("old.xml", "world-readable before");
  ::chmod("old.xml", 0644);
  for (const char* name : {"new.xml", "old.xml"}) {
    SCOPED_TRACE(name);
    platform::fileSystem::handle file = platform::fileSystem::invalidHandle;
    ASSERT_EQ(files.createExclusive(name, file), 0);
    ASSERT_NE(file, platform::fileSystem::invalidHandle);
    ASSERT_EQ(files.close(file), 0);
    struct stat info {};
    ASSERT_EQ(::stat(name, &info), 0);
    // The mask drops the file-type bits and keeps only the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

}  // namespace

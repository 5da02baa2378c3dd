// POSIX file modes: the settings file holds camera passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform_files.h"
#include "testhost/temp_dir.h"

namespace {

TEST(PosixFiles, CreatedFilesAreReadableByTheOwnerOnly) {
  testhost::tempDirectory directory;
  platform::fileSystem& files = platform::systemFileSystem();
  ::umask(022);
  testhost::writeFile("old.xml", "world-readable before");
  ::chmod("old.xml", 0644);
  for (const char* name : {"new.xml", "old.xml"}) {
    SCOPED_TRACE(name);
    int error = 0;
    platform::fileSystem::handle file = files.createExclusive(name, error);
    ASSERT_NE(file, platform::fileSystem::invalidHandle) << error;
    ASSERT_TRUE(files.close(file, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(name, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

}  // namespace

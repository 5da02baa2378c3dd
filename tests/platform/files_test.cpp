// The system file calls behind the safe save, on the real file system.
#include "platform/platform_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testhost/temp_dir.h"

namespace {

using platform::fileSystem;

// What a second writer hears while the first holds the file: Windows refuses
// the open itself (ERROR_SHARING_VIOLATION), POSIX the exclusive lock.
#if defined(_WIN32)
constexpr int fileInUse = 32;
#else
constexpr int fileInUse = EWOULDBLOCK;
#endif

class SystemFiles : public testing::Test {
 protected:
  fileSystem& files = platform::systemFileSystem();
  testhost::tempDirectory directory;

  void writeAll(fileSystem::handle file, const std::string& text) {
    uint32_t written = 0;
    int error = 0;
    ASSERT_TRUE(files.write(file, text.data(), static_cast<uint32_t>(text.size()), written, error)) << error;
    ASSERT_EQ(written, text.size());
  }
};

TEST_F(SystemFiles, ExclusiveCreateKeepsASecondWriterOutAndItsContentIntact) {
  int error = 0;
  fileSystem::handle first = files.createExclusive("s.xml.pending", error);
  ASSERT_NE(first, fileSystem::invalidHandle) << error;
  writeAll(first, "first writer");
  error = 0;
  EXPECT_EQ(files.createExclusive("s.xml.pending", error), fileSystem::invalidHandle);
  EXPECT_EQ(error, fileInUse);
  ASSERT_TRUE(files.close(first, error)) << error;
  std::string contents;
  ASSERT_TRUE(files.readAll("s.xml.pending", contents, error)) << error;
  EXPECT_EQ(contents, "first writer");
}

TEST_F(SystemFiles, CreateTruncatesAnOldFile) {
  testhost::writeFile("s.xml", "old content that is longer");
  int error = 0;
  fileSystem::handle file = files.createExclusive("s.xml", error);
  ASSERT_NE(file, fileSystem::invalidHandle) << error;
  writeAll(file, "new");
  ASSERT_TRUE(files.close(file, error)) << error;
  EXPECT_EQ(testhost::readFile("s.xml"), "new");
}

TEST_F(SystemFiles, MissingFilesAreRecognisedByEveryCall) {
  int error = 0;
  std::string contents;
  EXPECT_FALSE(files.readAll("absent.xml", contents, error));
  EXPECT_TRUE(files.isMissing(error)) << error;
  EXPECT_TRUE(files.isMissing(files.remove("absent.xml")));
  EXPECT_TRUE(files.isMissing(files.rename("absent.xml", "other.xml")));
  EXPECT_FALSE(files.isMissing(0));
}

TEST_F(SystemFiles, RenameAndRemove) {
  testhost::writeFile("a.xml", "content");
  EXPECT_EQ(files.rename("a.xml", "b.xml"), 0);
  EXPECT_FALSE(testhost::fileExists("a.xml"));
  EXPECT_EQ(testhost::readFile("b.xml"), "content");
  EXPECT_EQ(files.remove("b.xml"), 0);
  EXPECT_FALSE(testhost::fileExists("b.xml"));
}

TEST_F(SystemFiles, ReadAllKeepsEveryByte) {
  std::string binary("a\r\nb\0c\x1a" "d\n", 8);  // CR LF, NUL and Ctrl-Z survive (no text mode)
  binary += std::string(40000, 'x');           // past one read chunk
  testhost::writeFile("s.xml", binary);
  std::string contents;
  int error = 0;
  ASSERT_TRUE(files.readAll("s.xml", contents, error)) << error;
  EXPECT_EQ(contents, binary);
}

}  // namespace

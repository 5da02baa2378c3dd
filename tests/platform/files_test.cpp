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
    ASSERT_EQ(files.write(file, text.data(), static_cast<uint32_t>(text.size()), written), 0);
    ASSERT_EQ(written, text.size());
  }
};

TEST_F(SystemFiles, ExclusiveCreateKeepsASecondWriterOutAndItsContentIntact) {
  fileSystem::handle first = fileSystem::invalidHandle;
  ASSERT_EQ(files.createExclusive("s.xml.pending", first), 0);
  ASSERT_NE(first, fileSystem::invalidHandle);
  writeAll(first, "first writer");
  fileSystem::handle second = 0;
  EXPECT_EQ(files.createExclusive("s.xml.pending", second), fileInUse);
  EXPECT_EQ(second, fileSystem::invalidHandle);
  ASSERT_EQ(files.close(first), 0);
  std::string contents;
  ASSERT_EQ(files.readAll("s.xml.pending", contents), 0);
  EXPECT_EQ(contents, "first writer");
}

// The hold lasts from the create through the rename until the close: no
// other writer gets the file under either name, a load does not delete it,
// and the holder renames or deletes it through its handle.
TEST_F(SystemFiles, TheHoldLastsThroughTheRenameUntilTheClose) {
  fileSystem::handle file = fileSystem::invalidHandle;
  ASSERT_EQ(files.createExclusive("s.xml.pending", file), 0);
  writeAll(file, "held");
  ASSERT_EQ(files.flush(file), 0);
  EXPECT_NE(files.removeUnheld("s.xml.pending"), 0);
  EXPECT_TRUE(testhost::fileExists("s.xml.pending"));
  ASSERT_EQ(files.renameHeld(file, "s.xml.pending", "s.xml"), 0);
  EXPECT_FALSE(testhost::fileExists("s.xml.pending"));
  fileSystem::handle other = fileSystem::invalidHandle;
  EXPECT_EQ(files.createExclusive("s.xml", other), fileInUse);
  EXPECT_EQ(other, fileSystem::invalidHandle);
  ASSERT_EQ(files.close(file), 0);
  std::string contents;
  ASSERT_EQ(files.readAll("s.xml", contents), 0);
  EXPECT_EQ(contents, "held");

  // A failed save deletes its own file through the hold.
  ASSERT_EQ(files.createExclusive("s.xml.pending", file), 0);
  ASSERT_EQ(files.removeHeld(file, "s.xml.pending"), 0);
  ASSERT_EQ(files.close(file), 0);
  EXPECT_FALSE(testhost::fileExists("s.xml.pending"));
  EXPECT_TRUE(files.isMissing(files.removeUnheld("s.xml.pending")));
}

TEST_F(SystemFiles, CreateTruncatesAnOldFile) {
  testhost::writeFile("s.xml", "old content that is longer");
  fileSystem::handle file = fileSystem::invalidHandle;
  ASSERT_EQ(files.createExclusive("s.xml", file), 0);
  ASSERT_NE(file, fileSystem::invalidHandle);
  writeAll(file, "new");
  ASSERT_EQ(files.close(file), 0);
  EXPECT_EQ(testhost::readFile("s.xml"), "new");
}

TEST_F(SystemFiles, MissingFilesAreRecognisedByEveryCall) {
  std::string contents;
  const int error = files.readAll("absent.xml", contents);
  EXPECT_NE(error, 0);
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
  ASSERT_EQ(files.readAll("s.xml", contents), 0);
  EXPECT_EQ(contents, binary);
}

}  // namespace

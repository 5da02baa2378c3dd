// Two processes with the same settings file: the one that holds the
// ".pending" file keeps it, through its rename into place, whatever the
// other's save and load do. And real files that this account may not open:
// another account's ".pending", a settings file without read permission, a
// pipe in place of a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostdoc/settings_file.h"
#include "platform/platform_files.h"
#include "support/xml_document.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::fileExists;
using testhost::readFile;

// A second process that creates "s.xml.pending" as a save does, writes into
// it and holds it open until released; then, when asked, renames it to
// "s.xml" through its hold, as a save's swap does, before it lets go.
class otherWriter {
 public:
  explicit otherWriter(bool renameAtRelease = false) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);  // so that the parent's close ends the read below
      platform::fileSystem& files = platform::systemFileSystem();
      platform::fileSystem::handle file = platform::fileSystem::invalidHandle;
      uint32_t written = 0;
      char byte = files.createExclusive("s.xml.pending", file) == 0 &&
                          files.write(file, "other writer", 12, written) == 0
                      ? 'y'
                      : 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(release_[0], &byte, 1);  // until the parent closes its end
      int result = 0;
      if (renameAtRelease) result = files.renameHeld(file, "s.xml.pending", "s.xml");
      files.close(file);
      ::_exit(result == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte = 'n';
    holding_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~otherWriter() { release(); }

  bool holding() const { return holding_; }

  // Lets the writer end and waits for it; true when it ended well.
  bool release() {
    if (pid_ <= 0) return false;
    ::close(release_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool holding_ = false;
};

TEST(SettingsWriters, ASaveOrLoadLeavesThePendingFileThatAnotherProcessHolds) {
  testhost::withTestDescriptor descriptor;
  testhost::tempDirectory directory;
  otherWriter other;
  ASSERT_TRUE(other.holding());

  xmlDocument document;
  const char text[] = "<?xml ?><Halden Delta=\"0\"/>";
  ASSERT_TRUE(document.parseText(text, sizeof text - 1));
  EXPECT_FALSE(safeSave(document, "s.xml"));
  EXPECT_STREQ(document.errorDescription(), ("create error " + std::to_string(EWOULDBLOCK)).c_str());
  EXPECT_FALSE(fileExists("s.xml"));
  EXPECT_EQ(readFile("s.xml.pending"), "other writer");

  xmlDocument loaded;
  EXPECT_FALSE(safeLoad(loaded, "s.xml"));
  EXPECT_EQ(readFile("s.xml.pending"), "other writer");

  // Once no process holds it, it is a killed save's leftover.
  other.release();
  EXPECT_FALSE(safeLoad(loaded, "s.xml"));
  EXPECT_FALSE(fileExists("s.xml.pending"));
}

// The writer's hold lasts until its file is in place: a second save in
// between fails at once (and says so), a load leaves the file, and the
// first writer's rename puts its whole content in place.
TEST(SettingsWriters, TheHoldLastsThroughTheRename) {
  testhost::withTestDescriptor descriptor;
  testhost::tempDirectory directory;
  testhost::writeFile("s.xml", "<?xml ?>\n<Halden Delta=\"0\" old=\"1\" />\n");
  otherWriter other(true);
  ASSERT_TRUE(other.holding());

  xmlDocument document;
  const char text[] = "<?xml ?><Halden Delta=\"0\"/>";
  ASSERT_TRUE(document.parseText(text, sizeof text - 1));
  testhost::recorder::get().clear();
  EXPECT_FALSE(safeSave(document, "s.xml"));
  EXPECT_EQ(testhost::recorder::get().logLines(),
            std::vector<std::string>{"settings file s.xml could not be saved: create error " +
                                     std::to_string(EWOULDBLOCK)});
  xmlDocument loaded;
  EXPECT_TRUE(safeLoad(loaded, "s.xml"));
  EXPECT_EQ(readFile("s.xml.pending"), "other writer");

  EXPECT_TRUE(other.release());
  EXPECT_EQ(readFile("s.xml"), "other writer");
  EXPECT_FALSE(fileExists("s.xml.pending"));
}

// Runs `body` in a child process as another account (nobody) where this
// one is root, else as this account; the child's result is body's.
bool inOtherAccount(const std::function<bool()>& body) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::alarm(20);  // a child that blocks ends all the same
    if (::geteuid() == 0) {
      const gid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
          ::setresuid(nobody, nobody, nobody) != 0) {
        ::_exit(2);
      }
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SettingsFilesOfOthers : public testing::Test {
 protected:
  SettingsFilesOfOthers() {
    // The other account must be able to create and delete files here.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::all);
  }
  testhost::withTestDescriptor descriptor;
  testhost::tempDirectory directory;
};

TEST_F(SettingsFilesOfOthers, AFileWithoutReadPermissionIsKeptAsideNotDestroyed) {
  const std::string content = "<?xml ?>\n<Halden Delta=\"0\" cameras=\"1\" />\n";
  testhost::writeFile("s.xml", content);
  ::chmod("s.xml", 0);
  if (::geteuid() != 0 && ::access("s.xml", R_OK) == 0) GTEST_SKIP() << "this account reads every file";
  ASSERT_TRUE(inOtherAccount([] {
    xmlDocument loaded;
    if (safeLoad(loaded, "s.xml")) return false;
    xmlDocument document;
    const char text[] = "<?xml ?><Halden Delta=\"0\"/>";
    document.parseText(text, sizeof text - 1);
    return safeSave(document, "s.xml");
  }));
  ::chmod("s.xml.unreadable", 0600);
  EXPECT_EQ(readFile("s.xml.unreadable"), content);
  EXPECT_EQ(readFile("s.xml"), "<?xml ?>\n<Halden Delta=\"0\" />\n");
}

TEST_F(SettingsFilesOfOthers, AnotherAccountsPendingFileIsRemovedUnlessAWriterHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's file needs root to make";
  // Held by a live writer (root's lock): the other account leaves it.
  {
    otherWriter other;
    ASSERT_TRUE(other.holding());
    EXPECT_TRUE(inOtherAccount([] {
      xmlDocument loaded;
      safeLoad(loaded, "s.xml");
      return ::access("s.xml.pending", F_OK) == 0;
    }));
  }
  // Left by a save that ended: removed, although it cannot be opened.
  ASSERT_EQ(::chmod("s.xml.pending", 0600), 0);
  EXPECT_TRUE(inOtherAccount([] {
    if (::open("s.xml.pending", O_RDONLY) >= 0) return false;  // really not this account's to open
    xmlDocument loaded;
    safeLoad(loaded, "s.xml");
    xmlDocument document;
    const char text[] = "<?xml ?><Halden Delta=\"0\"/>";
    document.parseText(text, sizeof text - 1);
    return ::access("s.xml.pending", F_OK) != 0 && safeSave(document, "s.xml");
  }));
  EXPECT_TRUE(fileExists("s.xml"));
}

TEST_F(SettingsFilesOfOthers, APipeInPlaceOfAFileBlocksNothing) {
  ASSERT_EQ(::mkfifo("s.xml.pending", 0600), 0);
  ASSERT_EQ(::mkfifo("s.xml", 0600), 0);
  // In a child with an alarm, so that a wait ends the test instead of hanging it.
  EXPECT_TRUE(inOtherAccount([] {
    xmlDocument loaded;
    if (safeLoad(loaded, "s.xml")) return false;
    if (::access("s.xml.pending", F_OK) == 0) return false;
    xmlDocument document;
    const char text[] = "<?xml ?><Halden Delta=\"0\"/>";
    document.parseText(text, sizeof text - 1);
    return safeSave(document, "s.xml");
  }));
  struct stat info {};
  ASSERT_EQ(::lstat("s.xml", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  ASSERT_EQ(::lstat("s.xml.unreadable", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace

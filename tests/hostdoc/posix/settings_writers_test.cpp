// Two processes with the same settings file: the one that holds the
// ".pending" file keeps it, whatever the other's save and load do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "hostdoc/settings_file.h"
#include "platform/platform_files.h"
#include "support/xml_document.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::fileExists;
using testhost::readFile;

// A second process that creates "s.xml.pending" as a save does, writes into
// it and holds it open until released.
class otherWriter {
 public:
  otherWriter() {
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
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte = 'n';
    holding_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~otherWriter() { release(); }

  bool holding() const { return holding_; }

  // Lets the writer end and waits for it.
  void release() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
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

}  // namespace

// Crash safety of the settings file: a child process rewrites the file over
// and over and is killed with SIGKILL at a random moment; after every kill the
// next load finds either the old or the new document, whole, and no leftover
// temporary. The kill count is VARNHOLT_KILLS (default 250).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "hostdoc/settings_file.h"
#include "support/xml_document.h"
#include "testhost/temp_dir.h"

namespace {

using testhost::fileExists;
using testhost::readFile;

const char fileName[] = "Varnholt.xml";

#ifndef _WIN32

// A settings document with `devices` Device elements, marked with `generation`.
std::string settingsText(const char* generation, int devices) {
  std::string text = "<?xml ?><Halden Delta=\"0\"><Devices ID=\"4325376\" Description=\"RiruZiduvOri\" "
                     "MaxDevices=\"255\" SecondsPerConnect=\"1\" Generation=\"";
  text += generation;
  text += "\">";
  for (int number = 1; number <= devices; ++number) {
    text += "<Device Number=\"" + std::to_string(number) + "\" Enabled=\"1\" ipAddress=\"10.0.0." +
            std::to_string(number) + "\" username=\"ADMIN\" password=\"5813\" Port=\"80\" Name=\"ZN-C2M\">"
            "<Codec><Encoder Number=\"0\"><Channel Number=\"0\" Enabled=\"1\" Width=\"1920\" Height=\"1080\"/>"
            "</Encoder></Codec></Device>";
  }
  return text + "</Devices></Halden>";
}

// The file text that safeSave writes for `text`.
std::string savedFileText(const std::string& text) {
  xmlDocument document;
  document.parseText(text.data(), text.size());
  return document.printIndented();
}

// The child: rewrites the file with the two documents in turn until killed
// (bounded, in case the parent is gone).
[[noreturn]] void rewriteForever(const std::string& first, const std::string& second) {
  for (int round = 0; round < 100000; ++round) {
    const std::string& text = round % 2 == 0 ? first : second;
    xmlDocument document;
    document.parseText(text.data(), text.size());
    safeSave(document, fileName);
  }
  _exit(0);
}

// Which files stood beside each other when the child died.
std::string filesAtKill() {
  std::string state;
  state += fileExists(fileName) ? "file" : "-";
  state += fileExists(std::string(fileName) + ".pending") ? "+pending" : "";
  state += fileExists(std::string(fileName) + ".bak") ? "+bak" : "";
  return state;
}

int killCount() {
  const char* value = std::getenv("VARNHOLT_KILLS");
  int count = value != nullptr ? std::atoi(value) : 0;
  return count > 0 ? count : 250;
}

TEST(SettingsCrashSafety, KilledRewriteLeavesTheOldOrTheNewDocumentWhole) {
  testhost::tempDirectory directory;
  const std::string textA = settingsText("A", 120);
  const std::string textB = settingsText("B", 200);  // longer: a cut B can never pass for A
  const std::string fileA = savedFileText(textA);
  const std::string fileB = savedFileText(textB);
  {
    xmlDocument document;
    document.parseText(textA.data(), textA.size());
    ASSERT_TRUE(safeSave(document, fileName));
  }

  std::mt19937 random(20240613);
  std::uniform_int_distribution<int> delayUs(0, 6000);
  std::map<std::string, int> states;
  int asA = 0, asB = 0;
  const int kills = killCount();
  for (int kill = 0; kill < kills; ++kill) {
    // Start with the document that is not on disk, so that "new" changes each time.
    const bool onDiskA = readFile(fileName) == fileA;
    const std::string& first = onDiskA ? textB : textA;
    const std::string& second = onDiskA ? textA : textB;
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) rewriteForever(first, second);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own after kill " << kill;
    ++states[filesAtKill()];

    xmlDocument loaded;
    ASSERT_TRUE(safeLoad(loaded, fileName)) << "kill " << kill << ": " << loaded.errorDescription();
    const std::string content = readFile(fileName);
    ASSERT_TRUE(content == fileA || content == fileB)
        << "kill " << kill << " left " << content.size() << " bytes that are neither document";
    ASSERT_EQ(loaded.printIndented(), content);
    (content == fileA ? asA : asB) += 1;
    ASSERT_FALSE(fileExists(std::string(fileName) + ".pending")) << "kill " << kill;
    ASSERT_FALSE(fileExists(std::string(fileName) + ".bak")) << "kill " << kill;
  }

  std::string summary;
  for (const auto& entry : states) summary += " " + entry.first + "=" + std::to_string(entry.second);
  std::printf("kills: %d survived; loaded A %d, B %d; files at kill:%s\n", kills, asA, asB, summary.c_str());
  RecordProperty("kills", kills);
}
#endif  // the kill needs fork and SIGKILL

// The states that a save killed at each of its steps leaves behind, laid out
// by hand: the load finds the last complete document and leaves only the file.
TEST(SettingsCrashSafety, EveryInterruptedSaveStateLoadsTheLastCompleteDocument) {
  const std::string oldText = "<?xml ?>\n<Halden Delta=\"0\" old=\"1\" />\n";
  const std::string newText = "<?xml ?>\n<Halden Delta=\"0\" new=\"1\" />\n";
  const std::string cut = newText.substr(0, 20);
  struct row {
    const char* step;  // where the save was killed
    const char* file;  // content of each name, null when absent
    const char* pending;
    const char* backup;
    const std::string* expected;
  };
  const row rows[] = {
      {"while writing .pending", oldText.c_str(), cut.c_str(), nullptr, &oldText},
      {"after writing .pending", oldText.c_str(), newText.c_str(), nullptr, &oldText},
      {"after deleting .bak, before moving the file", oldText.c_str(), newText.c_str(), nullptr, &oldText},
      {"after moving the file to .bak", nullptr, newText.c_str(), oldText.c_str(), &oldText},
      {"after moving .pending into place", newText.c_str(), nullptr, oldText.c_str(), &newText},
      {"an empty .pending and a stale .bak", oldText.c_str(), "", "<Halden stale=\"1\"/>", &oldText},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.step);
    testhost::tempDirectory directory;
    if (r.file != nullptr) testhost::writeFile(fileName, r.file);
    if (r.pending != nullptr) testhost::writeFile(std::string(fileName) + ".pending", r.pending);
    if (r.backup != nullptr) testhost::writeFile(std::string(fileName) + ".bak", r.backup);
    xmlDocument loaded;
    ASSERT_TRUE(safeLoad(loaded, fileName));
    EXPECT_EQ(readFile(fileName), *r.expected);
    EXPECT_FALSE(fileExists(std::string(fileName) + ".pending"));
    EXPECT_FALSE(fileExists(std::string(fileName) + ".bak"));
  }
}

}  // namespace

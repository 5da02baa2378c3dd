#include "support/pt_queue.h"

#include <gtest/gtest.h>

#include <string>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/pt_system.h"

namespace {

std::atomic<int> liveMessages{0};

class countedMessage : public pt::message {
 public:
  explicit countedMessage(uint32_t id) : pt::message(id, 0) { ++liveMessages; }
  ~countedMessage() override { --liveMessages; }
};

class recordingQueue : public pt::msgqueue {
 public:
  explicit recordingQueue(int limit) : pt::msgqueue(limit) {}
  void handleMessage(pt::message& msg) override {
    handled.push_back(msg.id);
    if (msg.id == 99) throw std::runtime_error("handler failed");
  }
  std::vector<uint32_t> handled;
};

TEST(MessageQueue, DrainsInPostingOrderAndDeletes) {
  recordingQueue queue(10);
  queue.drainQueue();  // empty: returns at once
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(queue.postMessage(new countedMessage(id)));
  queue.drainQueue();
  EXPECT_EQ(queue.handled, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(queue.pendingCount(), 0);
  EXPECT_EQ(liveMessages.load(), 0);
}

TEST(MessageQueue, FullQueueBlocksPosterUntilOneIsTaken) {
  recordingQueue queue(5000);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(queue.postMessage(new countedMessage(1), -1));
  countedMessage* extra = new countedMessage(2);
  EXPECT_FALSE(queue.postMessage(extra, 50));  // finite wait times out, message untouched
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    queue.postMessage(extra, -1);
    posted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(posted.load());
  queue.handleNext();
  poster.join();
  EXPECT_TRUE(posted.load());
  EXPECT_EQ(queue.pendingCount(), 5000);
  queue.drainQueue();
  EXPECT_EQ(liveMessages.load(), 0);
}

TEST(MessageQueue, ThrowingHandlerStillDeletesTheMessage) {
  recordingQueue queue(10);
  queue.postMessage(new countedMessage(99));
  queue.postMessage(new countedMessage(1));
  EXPECT_THROW(queue.drainQueue(), std::runtime_error);
  EXPECT_EQ(liveMessages.load(), 1);
  queue.drainQueue();
  EXPECT_EQ(liveMessages.load(), 0);
}

TEST(MessageQueue, DestructionDeletesUnhandledMessages) {
  {
    recordingQueue queue(10);
    queue.postMessage(new countedMessage(1));
    queue.postMessage(new countedMessage(2));
  }
  EXPECT_EQ(liveMessages.load(), 0);
}

TEST(MessageQueue, CompletionIsSignalledInsteadOfDeleting) {
  recordingQueue queue(10);
  pt::timedsem done(0);
  countedMessage msg(7);
  msg.completion = &done;
  ++liveMessages;  // balance: the stack message is not counted as queued garbage
  queue.postMessage(&msg);
  queue.handleNext();
  EXPECT_TRUE(done.acquire(0));
  --liveMessages;
}

#if defined(_WIN32)
// Windows keeps the whole 32-bit exit code. Its default fatal handler shows a
// message box, which no test can read: the dying child prints the same text
// through a handler of its own instead.
constexpr int nullMessageExitStatus = 0xC002A;
void printFatalText(int code, const char* text) {
  char buffer[2048];
  pt::formatFatalText(buffer, sizeof buffer, code, text);
  std::fprintf(stderr, "%s\n", buffer);
}
void prepareFatalPath() { pt::setFatalHandler(&printFatalText); }
#else
// POSIX passes on the low eight bits of the exit code; the default handler
// writes the text to standard error.
constexpr int nullMessageExitStatus = 0xC002A & 0xFF;
void prepareFatalPath() {}
#endif

TEST(FatalError, NullMessageEndsTheProcessWithItsCode) {
  EXPECT_EXIT(
      {
        prepareFatalPath();
        recordingQueue queue(1);
        queue.postMessage(nullptr);
      },
      testing::ExitedWithCode(nullMessageExitStatus), "Fatal \\[c002a\\]: Invalid message object");
}

#if !defined(_WIN32)
// The shown text is bounded to 2,047 bytes with its NUL: 2,046 characters,
// of which "Fatal [00005]: " takes 15.
TEST(FatalError, ShownTextIsBoundedTo2047BytesWithItsNul) {
  EXPECT_EXIT(pt::fatalError(5, std::string(5000, 'x').c_str()), testing::ExitedWithCode(5),
              "\\]: x{2031}\n");
}
#endif

TEST(FatalError, FormatsCodeWithFiveHexDigits) {
  char text[64];
  pt::formatFatalText(text, sizeof text, 0x2A, "x");
  EXPECT_STREQ(text, "Fatal [0002a]: x");
  pt::formatFatalText(text, 8, 0xC0029, "Timed semaphore failed");
  EXPECT_STREQ(text, "Fatal [");
}

}  // namespace

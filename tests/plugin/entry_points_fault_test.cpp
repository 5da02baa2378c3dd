// Failures inside the entry points stop at the boundary: allocations made to
// fail one by one inside Load, Open, Write and IOCTL, and exceptions thrown
// from the descriptor's hooks inside Open, Close, Unload and Read, never
// reach the host; each call logs one line and reports its failure.
#include "plugin/entry_points.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

// The allocation that fails: counted down on the thread that armed it, by
// every operator new of this program while not paused (the recording host
// pauses it, so only the plug-in's own allocations count).
thread_local long allocationsBeforeFailure = 0;  // 0: nothing fails
thread_local bool allocationFailed = false;      // the armed allocation was reached
thread_local int allocationPaused = 0;

void* allocate(std::size_t size) {
  if (allocationsBeforeFailure > 0 && allocationPaused == 0 && --allocationsBeforeFailure == 0) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

// This program's allocation functions (replacing the library's, as the
// language allows): the plain and array forms with and without nothrow, and
// their deallocation, so that every pair matches.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#if defined(__SANITIZE_ADDRESS__)
// TinyXML builds its trees with plain new and frees nothing of a half-built
// tree (Parse, Clone) when an allocation throws. Those leaks are the
// library's own: a failed allocation in the field leaks them once and the
// host goes on. Leaks whose allocation does not pass through TinyXML are
// still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtinyxml.so\n"; }
#endif

namespace {

using testhost::recorder;

struct pauseFailures {
  pauseFailures() { ++allocationPaused; }
  ~pauseFailures() { --allocationPaused; }
};

int32_t recordingHost(void* record, void* status) {
  pauseFailures paused;
  return recorder::callback(record, status);
}

// Which hook of the descriptor throws, and what.
enum class thrower { none, onOpen, onClose, onUnload, pass };

class throwingDescriptor : public testhost::testDescriptor {
 public:
  thrower hook = thrower::none;
  bool standard = true;  // std::bad_alloc, else an int

  void onOpen() override { maybeThrow(thrower::onOpen); }
  void onClose() override { maybeThrow(thrower::onClose); }
  void onUnload() override { maybeThrow(thrower::onUnload); }
  int32_t prepareOwnSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                            platform::socketSet* exceptSet) override {
    maybeThrow(thrower::pass);
    return testDescriptor::prepareOwnSockets(readSet, writeSet, exceptSet);
  }

 private:
  void maybeThrow(thrower at) {
    if (hook != at) return;
    if (standard) throw std::bad_alloc();
    throw 42;
  }
};

// The host's records for one call: request and reply, the reply's status
// word set to a value no call writes.
struct records {
  uint8_t request[64] = {};
  uint8_t reply[64] = {};
  records() { std::memset(reply, 0x5A, sizeof reply); }
  int32_t status(size_t offset) const {
    int32_t value;
    std::memcpy(&value, reply + offset, 4);
    return value;
  }
  uint32_t word(size_t offset) const {
    uint32_t value;
    std::memcpy(&value, reply + offset, 4);
    return value;
  }
};

class EntryPointFaults : public testing::Test {
 protected:
  EntryPointFaults() { installInstance(&descriptor); }
  ~EntryPointFaults() override {
    descriptor.hook = thrower::none;
    records unload;
    Unload(unload.request, unload.reply);
    installInstance(nullptr);
  }

  void load() {
    records load;
    const auto callback = reinterpret_cast<uintptr_t>(&recordingHost);
    std::memcpy(load.request + 16, &callback, sizeof callback);
    Load(load.request, load.reply);
    ASSERT_EQ(load.status(60), 0);
  }
  void open() {
    records open;
    Open(open.request, open.reply);
    ASSERT_EQ(open.status(12), 0);
  }

  // The line that a failed call sends.
  static std::string failureLine(const char* entry, const char* reason) {
    return std::string("Plug-in ") + entry + " call failed due to " + reason;
  }

  // Runs `call` with its 1st, 2nd, 3rd ... allocation failing, each time on
  // a fresh state made by `prepare`, until a run reaches no armed
  // allocation; `check` looks at each run that failed one. Returns the runs.
  int eachAllocationFailing(const std::function<void()>& prepare, const std::function<void(records&)>& call,
                            const std::function<void(const records&)>& check) {
    int failing = 0;
    for (long nth = 1; nth <= 100000; ++nth) {
      prepare();
      recorder::get().clear();
      records r;
      allocationFailed = false;
      allocationsBeforeFailure = nth;
      call(r);
      allocationsBeforeFailure = 0;
      if (!allocationFailed) return failing;
      ++failing;
      SCOPED_TRACE("allocation " + std::to_string(nth) + " failed");
      check(r);
      if (HasFailure()) return failing;
    }
    ADD_FAILURE() << "the call never ran without reaching the armed allocation";
    return failing;
  }

  throwingDescriptor descriptor;
  testhost::tempDirectory directory;
};

TEST_F(EntryPointFaults, EveryFailingAllocationInsideLoadOpenWriteAndIoctlStopsAtTheBoundary) {
  auto unloaded = [] {
    records unload;
    Unload(unload.request, unload.reply);
  };
  // Load: the manager's own allocation fails as a refusal (-1, no line);
  // any other failure is logged as well.
  int runs = eachAllocationFailing(
      unloaded,
      [](records& r) {
        const auto callback = reinterpret_cast<uintptr_t>(&recordingHost);
        std::memcpy(r.request + 16, &callback, sizeof callback);
        Load(r.request, r.reply);
      },
      [](const records& r) { EXPECT_EQ(r.status(60), -1); });
  EXPECT_GT(runs, 0);

  // Open: module document, settings file read and written, documents sent.
  testhost::writeFile("Testplug.xml", "<?xml ?>\n<Halden Delta=\"0\"><Devices ID=\"8257536\" SecondsPerConnect=\"9\">"
                                      "<Device Number=\"2\" ipAddress=\"192.0.2.2\"/></Devices></Halden>\n");
  // Some failures are the work's own to handle (a device that cannot be
  // made is left out); the rest fail the call with its line.
  int failedCalls = 0;
  runs = eachAllocationFailing(
      [&] {
        unloaded();
        load();
      },
      [](records& r) { Open(r.request, r.reply); },
      [&](const records& r) {
        const bool logged = recorder::get().hasLog(failureLine("Open", "std::bad_alloc"));
        EXPECT_EQ(r.status(12), logged ? -1 : 0);
        failedCalls += logged ? 1 : 0;
      });
  EXPECT_GT(runs, 10) << "Open makes many allocations";
  EXPECT_GT(failedCalls, 10);

  // Write and IOCTL: the queued message.
  static const char document[] = "<Halden Delta=\"0\"/>";
  const auto data = reinterpret_cast<uintptr_t>(document);
  const uint32_t length = sizeof document - 1;
  runs = eachAllocationFailing(
      [&] {
        unloaded();
        load();
      },
      [&](records& r) {
        std::memcpy(r.request + 16, &length, 4);
        std::memcpy(r.request + 24, &data, 8);
        Write(r.request, r.reply);
      },
      [](const records& r) {
        EXPECT_EQ(r.status(24), -1);
        EXPECT_EQ(r.word(28), 0x5A5A5A5Au) << "not queued";
        EXPECT_TRUE(recorder::get().hasLog(failureLine("Write", "std::bad_alloc")));
      });
  EXPECT_GT(runs, 0);
  runs = eachAllocationFailing(
      [&] {
        unloaded();
        load();
      },
      [&](records& r) {
        const uint32_t command = 2;
        std::memcpy(r.request + 8, &command, 4);
        std::memcpy(r.request + 24, &length, 4);
        std::memcpy(r.request + 32, &data, 8);
        IOCTL(r.request, r.reply);
      },
      [](const records& r) {
        EXPECT_EQ(r.status(12), -1);
        EXPECT_EQ(r.word(16), 0x5A5A5A5Au) << "not queued";
        EXPECT_TRUE(recorder::get().hasLog(failureLine("IOCTL", "std::bad_alloc")));
      });
  EXPECT_GT(runs, 0);

  // Seek allocates nothing and always refuses.
  runs = eachAllocationFailing([] {}, [](records& r) { Seek(r.request, r.reply); }, [](const records&) {});
  EXPECT_EQ(runs, 0);
}

TEST_F(EntryPointFaults, ExceptionsFromTheDescriptorStopAtTheBoundary) {
  struct row {
    const char* entry;
    thrower hook;
    bool standard;
    size_t statusOffset;
    int32_t status;
    const char* line;
  } rows[] = {
      {"Open", thrower::onOpen, true, 12, -1, "Plug-in Open call failed due to std::bad_alloc"},
      {"Open", thrower::onOpen, false, 12, -1, "Plug-in Open call failed due to an exception of unknown type"},
      {"Close", thrower::onClose, false, 8, -1, "Plug-in Close call failed due to an exception of unknown type"},
      {"Unload", thrower::onUnload, true, 8, -1, "Plug-in Unload call failed due to std::bad_alloc"},
      // The loop's own end: the Read line, status 0 as for a standard one.
      {"Read", thrower::pass, false, 24, 0, "Plug-in Read thread exiting due to an exception of unknown type"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.entry) + (r.standard ? " standard" : " other"));
    records unload;
    descriptor.hook = thrower::none;
    Unload(unload.request, unload.reply);
    load();
    recorder::get().clear();
    descriptor.hook = r.hook;
    descriptor.standard = r.standard;
    records call;
    const std::string entry = r.entry;
    if (entry == "Open") Open(call.request, call.reply);
    if (entry == "Close") Close(call.request, call.reply);
    if (entry == "Unload") Unload(call.request, call.reply);
    if (entry == "Read") {
      call.request[12] = 1;
      Read(call.request, call.reply);
    }
    descriptor.hook = thrower::none;
    EXPECT_EQ(call.status(r.statusOffset), r.status);
    EXPECT_EQ(recorder::get().logLines(), std::vector<std::string>{r.line});
  }
}

}  // namespace

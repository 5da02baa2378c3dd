#include "platform/platform_sockets.h"

#include <gtest/gtest.h>

#include "delivery/host_channel.h"
#include "media/socket_helpers.h"
#include "testhost/loopback.h"
#include "testhost/recording_host.h"
#include "testhost/test_descriptor.h"

namespace {

using platform::socketSet;
using testhost::recorder;

// A loopback listener on an ephemeral port.
struct listener {
  listener() { socket = testhost::listenLoopback(port); }
  ~listener() {
    if (socket != testhost::noSocket) testhost::closeRaw(socket);
  }
  testhost::rawSocket socket;
  uint16_t port = 0;
};

// Waits until select reports something for `socket`, at most about 5 s.
int waitFor(platform::SOCKET socket, socketSet& readSet, socketSet& writeSet, socketSet& exceptSet, bool read) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    platform::setZero(readSet);
    platform::setZero(writeSet);
    platform::setZero(exceptSet);
    if (read) {
      platform::setAdd(readSet, socket);
    } else {
      platform::setAdd(writeSet, socket);
      platform::setAdd(exceptSet, socket);
    }
    int ready = platform::selectSockets(static_cast<int>(socket) + 1, &readSet, &writeSet, &exceptSet, 1, 0);
    if (ready != 0) return ready;
  }
  return 0;
}

class Sockets : public testing::Test {
 protected:
  Sockets() {
    testhost::attachRecorder();
    recorder::get().clear();
  }
  socketSet readSet{}, writeSet{}, exceptSet{};
};

TEST_F(Sockets, SetsHoldAtMost1024DistinctSockets) {
  socketSet set{};
  EXPECT_TRUE(platform::setAdd(set, 5));
  EXPECT_TRUE(platform::setAdd(set, 5));
  EXPECT_EQ(set.count, 1u);
  for (platform::SOCKET s = 100; set.count < 1024; ++s) platform::setAdd(set, s);
  EXPECT_FALSE(platform::setAdd(set, 99999));
  EXPECT_FALSE(platform::setContains(set, 99999));
  EXPECT_TRUE(platform::setContains(set, 5));
}

// Membership is looked up by socket number below socketSetIndexed and scanned
// above it; an emptied or refilled set must not answer from what it held before.
TEST_F(Sockets, EmptiedAndRefilledSetsAnswerOnlyForWhatTheyHoldNow) {
  const platform::SOCKET low = 7, edge = platform::socketSetIndexed - 1, above = platform::socketSetIndexed,
                         far = 70000;
  socketSet set{};
  for (platform::SOCKET s : {low, edge, above, far}) EXPECT_TRUE(platform::setAdd(set, s));
  EXPECT_EQ(set.count, 4u);
  for (platform::SOCKET s : {low, edge, above, far}) EXPECT_TRUE(platform::setContains(set, s)) << s;
  EXPECT_FALSE(platform::setContains(set, 8));

  platform::setZero(set);
  for (platform::SOCKET s : {low, edge, above, far}) EXPECT_FALSE(platform::setContains(set, s)) << s;
  // `edge` now takes the place that `low` had.
  EXPECT_TRUE(platform::setAdd(set, edge));
  EXPECT_TRUE(platform::setContains(set, edge));
  EXPECT_FALSE(platform::setContains(set, low));
  EXPECT_TRUE(platform::setAdd(set, low));
  EXPECT_EQ(set.count, 2u);
}

// Select keeps only the ready sockets, wherever they stood in the set and in
// whichever sets they were; the idle ones are no longer members.
TEST_F(Sockets, SelectKeepsExactlyTheReadySockets) {
  constexpr int pairs = 6;
  testhost::rawSocket watched[pairs], peers[pairs];
  for (int i = 0; i < pairs; ++i) ASSERT_TRUE(testhost::connectedPair(watched[i], peers[i]));
  for (int i = 0; i < pairs; i += 2) {
    ASSERT_EQ(testhost::sendBytes(peers[i], "x", 1), 1);  // even ones readable
    ASSERT_EQ(testhost::waitReadable(watched[i], 5000), 1);
  }
  for (int i = 0; i < pairs; ++i) {
    platform::setAdd(readSet, watched[i]);
    platform::setAdd(exceptSet, watched[i]);
  }
  platform::setAdd(writeSet, watched[1]);  // writable, and also in the two other sets
  EXPECT_EQ(platform::selectSockets(0, &readSet, &writeSet, &exceptSet, 1, 0), pairs / 2 + 1);
  for (int i = 0; i < pairs; ++i) {
    EXPECT_EQ(platform::setContains(readSet, watched[i]), i % 2 == 0) << i;
    EXPECT_FALSE(platform::setContains(exceptSet, watched[i])) << i;
    EXPECT_EQ(platform::setContains(writeSet, watched[i]), i == 1) << i;
  }
  EXPECT_EQ(readSet.count, static_cast<uint32_t>(pairs / 2));
  for (int i = 0; i < pairs; ++i) testhost::closeRaw(watched[i]), testhost::closeRaw(peers[i]);
}

TEST_F(Sockets, CompletedConnectIsWritableAndRefusedOneIsExceptional) {
  listener open;
  platform::SOCKET good = openSocket("127.0.0.1", open.port, true);
  ASSERT_NE(good, platform::INVALID_SOCKET);
  ASSERT_GT(waitFor(good, readSet, writeSet, exceptSet, false), 0);
  EXPECT_TRUE(platform::setContains(writeSet, good));
  EXPECT_FALSE(platform::setContains(exceptSet, good));
  platform::closeSocket(good);

  uint16_t closedPort;
  {
    listener gone;
    closedPort = gone.port;
  }
  platform::SOCKET refused = openSocket("127.0.0.1", closedPort, true);
  ASSERT_NE(refused, platform::INVALID_SOCKET);  // the refusal shows later
  ASSERT_GT(waitFor(refused, readSet, writeSet, exceptSet, false), 0);
  EXPECT_TRUE(platform::setContains(exceptSet, refused));
  EXPECT_FALSE(platform::setContains(writeSet, refused));
  EXPECT_EQ(socketError(refused), platform::WSAECONNREFUSED);
  platform::closeSocket(refused);
  EXPECT_TRUE(recorder::get().logLines().empty());  // receive buffer granted as asked
}

TEST_F(Sockets, UnresolvableHostIsLoggedWithTheHostText) {
  EXPECT_EQ(openSocket("no-such-host.invalid", 80, true), platform::INVALID_SOCKET);
  std::vector<std::string> lines = recorder::get().logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("no-such-host.invalid getaddrinfo() error ", 0), 0u) << lines[0];
}

TEST_F(Sockets, ErrorsUseWinsockNumbers) {
  testhost::rawSocket ours, peer;
  ASSERT_TRUE(testhost::connectedPair(ours, peer));
  platform::SOCKET socket = ours;
  ASSERT_EQ(platform::setNonBlocking(socket, true), 0);
  char byte;
  EXPECT_EQ(platform::recvSocket(socket, &byte, 1), -1);
  EXPECT_EQ(platform::lastSocketError(), platform::WSAEWOULDBLOCK);
  testhost::resetRaw(peer);
  // The reset reaches this side asynchronously; a bounded number of sends
  // finds it.
  char data[4096] = {};
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = platform::sendSocket(socket, data, sizeof data);
    if (result >= 0) testhost::waitReadable(socket, 10);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(platform::lastSocketError(), platform::WSAECONNRESET);
  // Sending on the broken connection again fails again (on POSIX this is
  // the write that would raise SIGPIPE).
  EXPECT_EQ(platform::sendSocket(socket, data, sizeof data), -1);
  EXPECT_EQ(platform::lastSocketError(), platform::WSAECONNRESET);
  platform::closeSocket(socket);
}

}  // namespace

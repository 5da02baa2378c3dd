#include "platform/platform_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "delivery/host_channel.h"
#include "support/socket_helpers.h"
#include "testhost/recording_host.h"

namespace {

using platform::socketSet;
using testhost::recorder;

// A loopback listener on an ephemeral port.
struct listener {
  listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~listener() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  uint16_t port;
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
    setHostCallback(&recorder::callback);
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

TEST_F(Sockets, DescriptorsAbove1024AreWatched) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2100 && limit.rlim_max >= 2100) {
    limit.rlim_cur = 2100;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int high = ::fcntl(pair[0], F_DUPFD, 2000);
  if (high < 0) GTEST_SKIP() << "cannot open descriptor 2000 here";
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  ASSERT_GT(waitFor(static_cast<platform::SOCKET>(high), readSet, writeSet, exceptSet, true), 0);
  EXPECT_TRUE(platform::setContains(readSet, static_cast<platform::SOCKET>(high)));
  ::close(high);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(Sockets, ErrorsUseWinsockNumbers) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  platform::SOCKET socket = static_cast<platform::SOCKET>(pair[0]);
  ASSERT_EQ(platform::setNonBlocking(socket, true), 0);
  char byte;
  EXPECT_EQ(platform::recvSocket(socket, &byte, 1), -1);
  EXPECT_EQ(platform::lastSocketError(), platform::WSAEWOULDBLOCK);
  ::close(pair[1]);
  char data[4096] = {};
  int result = 0;
  for (int i = 0; i < 100 && result >= 0; ++i) result = platform::sendSocket(socket, data, sizeof data);
  EXPECT_EQ(result, -1);  // no SIGPIPE: the call fails instead
  EXPECT_EQ(platform::lastSocketError(), platform::WSAECONNRESET);
  platform::closeSocket(socket);
}

}  // namespace

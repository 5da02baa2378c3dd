// POSIX numbers sockets as file descriptors, which grow past the 1024 that a
// select set of Berkeley sockets can hold; the platform layer's sets hold
// handles, not bits, so any descriptor can be watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform_sockets.h"

namespace {

TEST(PosixSockets, DescriptorsAbove1024AreWatched) {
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
  platform::SOCKET socket = static_cast<platform::SOCKET>(high);
  platform::socketSet readSet{};
  int ready = 0;
  for (int attempt = 0; attempt < 5 && ready == 0; ++attempt) {
    platform::setZero(readSet);
    platform::setAdd(readSet, socket);
    ready = platform::selectSockets(high + 1, &readSet, nullptr, nullptr, 1, 0);
  }
  EXPECT_GT(ready, 0);
  EXPECT_TRUE(platform::setContains(readSet, socket));
  ::close(high);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace

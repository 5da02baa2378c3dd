// The socket work of one I/O pass at fleet sizes, without the pass's pauses:
// every camera adds its media socket to the read set (setAdd), the sets are
// waited on with a zero time-out (selectSockets), and every camera asks
// whether its socket is ready (setContains). Every socket has data waiting,
// as in a pass at full load, so every one comes back ready.
//
// SelectPass/N   N sockets, one per streaming camera.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/platform_sockets.h"

namespace {

struct socketPairs {
  std::vector<int> watched, peers;
  explicit socketPairs(int count) {
    for (int i = 0; i < count; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
      watched.push_back(pair[0]);
      peers.push_back(pair[1]);
      const char byte = 'x';
      if (::write(pair[1], &byte, 1) != 1) return;  // never read: the socket stays readable
    }
  }
  ~socketPairs() {
    for (int fd : watched) ::close(fd);
    for (int fd : peers) ::close(fd);
  }
};

void SelectPass(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  socketPairs sockets(count);
  if (static_cast<int>(sockets.watched.size()) != count) {
    state.SkipWithError("cannot make the socket pairs");
    return;
  }
  platform::socketSet readSet, writeSet, exceptSet;
  for (auto _ : state) {
    platform::setZero(readSet);
    platform::setZero(writeSet);
    platform::setZero(exceptSet);
    for (int fd : sockets.watched) platform::setAdd(readSet, static_cast<platform::SOCKET>(fd));
    int ready = platform::selectSockets(0, &readSet, &writeSet, &exceptSet, 0, 0);
    int seen = 0;
    for (int fd : sockets.watched) seen += platform::setContains(readSet, static_cast<platform::SOCKET>(fd));
    if (ready != count || seen != count) {
      state.SkipWithError("not every socket came back ready");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(SelectPass)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace

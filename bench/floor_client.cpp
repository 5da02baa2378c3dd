// floor_client: the least work any client of the cameras can do. It opens
// the same RTSP sessions as the plug-in (DESCRIBE, SETUP of the video track
// interleaved on the TCP connection, PLAY), then only receives, and copies
// every received byte once. No RTP parsing, no frame assembly, no delivery.
// The benchmark divides its CPU time by the same video bytes as every other
// client's. Two ways to receive:
//
//   epoll (default)  one epoll set over every session, woken by each arrival;
//                    64 KiB recv calls; the kernel's own receive buffer size
//   --select         the plug-in's pacing: every pass pauses 10 ms, then
//                    waits in one poll over every session's socket (rebuilt
//                    each pass, as the plug-in's select is) with a 1 s
//                    time-out, and makes one 64 KiB recv on each ready
//                    socket; SO_RCVBUF 131,072 on every socket, set before
//                    connect as the plug-in sets it. The floor that the
//                    plug-in's design allows.
//
// usage: floor_client --seconds S --credentials BASE64 [--select] RTSP_PORT...
// Ends when every camera has closed its session, after S seconds, or on
// SIGTERM/SIGINT; prints the bytes it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t receiveSize = 65536;
// The plug-in's pacing (--select): its pause before each select, the select's
// time-out, and the receive buffer it asks for on every socket.
constexpr long pauseMs = 10;
constexpr int selectTimeoutMs = 1000;
constexpr int pluginReceiveBuffer = 131072;
volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// A connected socket; `receiveBuffer` > 0 sets SO_RCVBUF before connecting.
int connectLoopback(uint16_t port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one RTSP response (headers and a Content-Length body) from a blocking
// socket. Bytes after it (the first interleaved data after PLAY) stay in
// `held` behind the response; returns the response, empty on failure.
std::string readResponse(int fd, std::string& held) {
  char buffer[4096];
  for (;;) {
    size_t end = held.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = end + 4;
      size_t field = held.find("Content-Length: ");
      if (field != std::string::npos && field < end) length += std::strtoul(held.c_str() + field + 16, nullptr, 10);
      if (held.size() >= length) {
        std::string response = held.substr(0, length);
        held.erase(0, length);
        return response;
      }
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    held.append(buffer, static_cast<size_t>(n));
  }
}

std::string sessionOf(const std::string& response) {
  size_t at = response.find("Session: ");
  if (at == std::string::npos) return {};
  at += 9;
  return response.substr(at, response.find_first_of(";\r\n", at) - at);
}

// Opens one camera's session up to PLAY; returns the socket (-1 on failure)
// and adds what arrived behind the PLAY response to `early`.
int openSession(uint16_t port, const std::string& credentials, int receiveBuffer, size_t& early) {
  int fd = connectLoopback(port, receiveBuffer);
  if (fd < 0) return -1;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/gnz_media/main";
  const std::string auth = "Authorization: Basic " + credentials + "\r\n\r\n";
  std::string held;
  bool ok = sendAll(fd, "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n" + auth) &&
            !readResponse(fd, held).empty() &&
            sendAll(fd, "SETUP " + url + "/track0 RTSP/1.0\r\nCSeq: 2\r\n"
                        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + auth);
  std::string session = ok ? sessionOf(readResponse(fd, held)) : std::string();
  ok = !session.empty() &&
       sendAll(fd, "PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n" + auth) &&
       !readResponse(fd, held).empty();
  if (!ok) {
    ::close(fd);
    return -1;
  }
  early += held.size();
  return fd;
}

// What the receiving loops share: every received byte is copied once, and
// the last byte of each copy is folded into a check so that the copy stays.
struct receiver {
  std::vector<char> buffer = std::vector<char>(receiveSize);
  std::vector<char> copy = std::vector<char>(receiveSize);
  size_t received = 0;
  unsigned char check = 0;

  // One recv on `fd`: false when the session has ended (closed or failed).
  bool receiveOnce(int fd) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      std::memcpy(copy.data(), buffer.data(), static_cast<size_t>(n));
      check ^= static_cast<unsigned char>(copy[static_cast<size_t>(n) - 1]);
      received += static_cast<size_t>(n);
      return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
};

bool running(const std::chrono::steady_clock::time_point& until) {
  return !stopRequested && std::chrono::steady_clock::now() < until;
}

// Woken by every arrival; returns the sessions still open.
int receiveEpoll(const std::vector<int>& sockets, receiver& in, std::chrono::steady_clock::time_point until) {
  int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (int fd : sockets) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
  }
  int open = static_cast<int>(sockets.size());
  std::vector<epoll_event> ready(256);
  while (open > 0 && running(until)) {
    int count = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 100);
    for (int i = 0; i < count; ++i) {
      int fd = ready[static_cast<size_t>(i)].data.fd;
      if (!in.receiveOnce(fd)) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        --open;
      }
    }
  }
  ::close(poller);
  return open;
}

// The plug-in's pacing: pause, one poll over every open socket, one recv on
// each ready one. Returns the sessions still open.
int receivePaced(std::vector<int> sockets, receiver& in, std::chrono::steady_clock::time_point until) {
  std::vector<pollfd> entries;
  const timespec pause{0, pauseMs * 1000000L};
  while (!sockets.empty() && running(until)) {
    ::nanosleep(&pause, nullptr);
    entries.clear();
    for (int fd : sockets) entries.push_back(pollfd{fd, POLLIN, 0});
    int count = ::poll(entries.data(), entries.size(), selectTimeoutMs);
    if (count <= 0) continue;
    for (const pollfd& entry : entries) {
      if (entry.revents == 0) continue;
      if (!in.receiveOnce(entry.fd)) {
        ::close(entry.fd);
        sockets.erase(std::find(sockets.begin(), sockets.end(), entry.fd));
      }
    }
  }
  return static_cast<int>(sockets.size());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  bool paced = false;
  std::string credentials;
  std::vector<uint16_t> ports;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--credentials" && i + 1 < argc) {
      credentials = argv[++i];
    } else if (arg == "--select") {
      paced = true;
    } else {
      long port = std::strtol(argv[i], nullptr, 10);
      if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: floor_client --seconds S --credentials BASE64 [--select] RTSP_PORT...\n");
        return 2;
      }
      ports.push_back(static_cast<uint16_t>(port));
    }
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);

  receiver in;
  std::vector<int> sockets;
  for (uint16_t port : ports) {
    int fd = openSession(port, credentials, paced ? pluginReceiveBuffer : 0, in.received);
    if (fd < 0) {
      std::fprintf(stderr, "floor_client: no session with port %u\n", port);
      continue;
    }
    sockets.push_back(fd);
  }
  const int sessions = static_cast<int>(sockets.size());
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  const int open = paced ? receivePaced(sockets, in, until) : receiveEpoll(sockets, in, until);
  std::printf("floor_client: %d of %zu sessions, %zu bytes received, %d still open, check %u\n", sessions,
              ports.size(), in.received, open, in.check);
  return sessions == static_cast<int>(ports.size()) ? 0 : 1;
}

/*
 * Serves a camera's CGI control endpoint. onData waits for the full request head, logs and counts
 * it, runs the wire check unless lenient, and then applies any configured CGI fault. With no
 * fault, answer handles login, routing and the setup command. The setup is read and written under
 * shared.mu, the same lock held during the wire check. Every path except the silent and
 * early-close faults ends in closeAfterFlush, so a connection carries at most one reply.
 */
#include "cgi_connection.h"

#include "camera_setup.h"
#include "io_loop.h"
#include "message_text.h"
#include "shared.h"
#include "wire_check.h"

#include <random>

namespace camsim {

namespace {

const char kPath[] = "/cgi-bin/action.fcgi?gnz_api=";

std::string status(int code, const char* reason) {
  // Non-200 replies carry Content-Length 0. A 200 has no length, so its body ends when the
  // connection closes.
  std::string s = "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\n";
  if (code == 401) s += "WWW-Authenticate: Basic realm=\"camsim\"\r\n";
  s += "Content-Type: text/plain\r\n";
  if (code != 200) s += "Content-Length: 0\r\n";
  return s + "\r\n";
}

// The command of a request target, absolute ("http://host/cgi-bin/...") or
// not ("/cgi-bin/..."). False when the target is not the action CGI.
bool commandOf(const std::string& target, std::string& command) {
  size_t pathStart = 0;
  if (target.compare(0, 7, "http://") == 0) {
    pathStart = target.find('/', 7);
    if (pathStart == std::string::npos) return false;
  }
  static const size_t kPathLen = sizeof kPath - 1;
  if (target.compare(pathStart, kPathLen, kPath) != 0) return false;
  command = target.substr(pathStart + kPathLen);
  return true;
}

}  // namespace

void CgiConnection::onData(int64_t now) {
  // Once a request has been taken, further input is thrown away so the buffer does not grow.
  if (done_) {
    in_.clear();
    return;
  }
  size_t end = in_.find("\r\n\r\n");
  if (end == std::string::npos) return;
  done_ = true;
  // The head includes its closing blank line; any bytes after it count as a body.
  std::string head = in_.substr(0, end + 4);

  Fleet::Shared& shared = loop_.shared();
  shared.record(cam_.cgiLog, head);
  cam_.cgiRequests.fetch_add(1, std::memory_order_relaxed);

  if (!shared.options.lenient) {
    std::string why;
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      // A "<body>" marker is appended when bytes followed the head, so the check can tell a
      // request that sent a body from one that did not.
      why = checkCgiRequest(in_.size() > head.size() ? head + "<body>" : head, cam_.setup);
    }
    if (!why.empty()) {
      countRejection(shared, cam_, false, why, head);
      append(status(400, "Bad Request"));
      closeAfterFlush(now);
      return;
    }
  }

  in_.clear();
  FaultSet faults = cam_.faultSet();
  // The faults are tested in this order, so when several are set only the first one listed takes
  // effect.
  if (faults.has(Fault::CgiSilent)) return;  // hold the connection, never answer
  if (faults.has(Fault::CgiCloseEarly)) {
    // Closes without flushing, so nothing is sent.
    close();
    return;
  }
  if (faults.has(Fault::CgiPartialHeader)) {
    // The head stops partway through a header and never reaches a blank line.
    append("HTTP/1.0 200 OK\r\nContent-Ty");
    closeAfterFlush(now);
    return;
  }
  if (faults.has(Fault::CgiGarbage)) {
    answerGarbage(now);
    return;
  }
  if (faults.has(Fault::CgiUnauthorized)) {
    append(status(401, "Unauthorized"));
    closeAfterFlush(now);
    return;
  }
  answer(head, now);
}

bool CgiConnection::digestLoggedIn(const std::string& head, const RequestHead& line) {
  Fleet::Shared& shared = loop_.shared();
  const std::string authorization = headerValue(head, "Authorization");
  // Only a header starting with "Digest " counts as an answer to the challenge; Basic or missing
  // credentials get a fresh challenge.
  const bool answered = authorization.compare(0, 7, "Digest ") == 0;
  bool stale = false;
  if (answered && cam_.cgiDigest.check(cam_.rules.digest, cam_.rules.staleEvery, authorization, line.method,
                                       line.target, shared.options.username, shared.options.password, stale)) {
    return true;
  }
  // A stale answer is not counted as a refusal, and the challenge then carries the stale flag.
  if (answered && !stale) cam_.digestRefusals.fetch_add(1, std::memory_order_relaxed);
  append("HTTP/1.0 401 Unauthorized\r\n" + cam_.cgiDigest.challengeHeader(cam_.rules.digest, stale, !answered) +
         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
  return false;
}

void CgiConnection::answer(const std::string& head, int64_t now) {
  Fleet::Shared& shared = loop_.shared();
  RequestHead line;
  std::string command;
  // The checks run in order: request line and method, then login, then path. An unauthenticated
  // request to a wrong path therefore gets 401, not 404.
  if (!parseRequestLine(head, line) || line.method != "GET") {
    append(status(400, "Bad Request"));
  } else if (cam_.rules.digest == DigestMode::off && !basicAuthorized(head, shared.credentials)) {
    append(status(401, "Unauthorized"));
  } else if (cam_.rules.digest != DigestMode::off && !digestLoggedIn(head, line)) {
    // The 401 and its challenge are appended.
  } else if (!commandOf(line.target, command)) {
    append(status(404, "Not Found"));
  } else {
    CommandEffects effects;
    std::string body;
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      // Under CgiKeepInstallMode, a set on video.install skips runCommand, so nothing is stored
      // and effects stay empty.
      body = cam_.faultSet().has(Fault::CgiKeepInstallMode) && command.rfind("set_setup.video.install&", 0) == 0
                 ? keepInstallMode(cam_.setup)
                 : runCommand(command, cam_.setup, effects);
      // The outOper values are copied while the lock is held, which keeps cam_.outOper in step
      // with the setup writes.
      cam_.outOper.insert(cam_.outOper.end(), effects.outOper.begin(), effects.outOper.end());
    }
    // The autofocus counter is atomic and is increased outside the lock.
    if (effects.autofocus) cam_.autofocus.fetch_add(1, std::memory_order_relaxed);
    append(status(200, "OK"));
    append(body);
  }
  closeAfterFlush(now);
}

// A camera that does not take install_mode: it changes nothing and answers
// with the section as it stands.
std::string CgiConnection::keepInstallMode(const Setup& setup) {
  std::string body = "return_code=0\r\n";
  // Without a video.install section the reply is only the return-code line.
  auto section = setup.find("video.install");
  if (section != setup.end()) {
    for (const auto& [key, value] : section->second) body += key + "=" + value + "\r\n";
  }
  return body;
}

void CgiConnection::answerGarbage(int64_t now) {
  static thread_local std::mt19937 rng(std::random_device{}());
  // Sends between 64 and 511 bytes, from a generator seeded once per thread.
  size_t n = 64 + rng() % 448;
  // The bytes are pushed straight into the output buffer.
  std::vector<uint8_t>& out = output();
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<uint8_t>(rng());
    out.push_back(b == '\r' ? 0x0E : b);  // no CR, so never a blank line
  }
  closeAfterFlush(now);
}

}  // namespace camsim

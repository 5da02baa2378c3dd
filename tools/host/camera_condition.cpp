/*
 * Turns what a host sees of one camera, the channel-connected reports and the plug-in's log lines,
 * into a state, a reason and the time the state last changed. failureOfLine classifies one line,
 * onLogLine lets that failure replace the state only where the current state allows it, and
 * onConnected moves to streaming, or from streaming to lost. enter is the only writer of the
 * state.
 */
#include "camera_condition.h"

#include <cstdlib>

namespace host {
namespace {

// Compares only the first prefix-length characters, so a shorter text fails; rest is written only
// on a match.
bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
  const std::string head(prefix);
  if (text.compare(0, head.size(), head) != 0) return false;
  rest = text.substr(head.size());
  return true;
}

// "401 Unauthorized..." -> 401; 0 when the text does not start with a number.
int leadingCode(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Any number other than the two named here is shown as is, e.g. 5 gives "connect error 5".
std::string connectReason(int error) {
  if (error == 10061) return "connect refused (10061)";
  if (error == 10060) return "connect timed out (10060)";
  return "connect error " + std::to_string(error);
}

}  // namespace

const char* stateName(cameraState state) {
  switch (state) {
    case cameraState::waiting: return "waiting";
    case cameraState::streaming: return "streaming";
    case cameraState::lost: return "lost";
    case cameraState::refusedCredentials: return "refused credentials";
    case cameraState::refused: return "refused";
    case cameraState::noAnswer: return "no answer";
    case cameraState::unreachable: return "unreachable";
    case cameraState::nameNotResolved: return "name not resolved";
  }
  return "?";
}

const char* adviceFor(cameraState state) {
  switch (state) {
    case cameraState::streaming: return "";
    case cameraState::waiting:
      return "no try was reported yet: run longer or lower --seconds-per-connect (guide 2, SecondsPerConnect)";
    case cameraState::lost:
      return "video flowed and stopped: check the camera's power and the network; the reason says what broke "
             "(guide 6, Cameras keep reconnecting)";
    case cameraState::refusedCredentials:
      return "check the user name and password on the camera's own web page and give the same in the host "
             "(guide 6, Wrong credentials)";
    case cameraState::refused:
      return "check the address and port: another web server may answer there, or the camera has no free stream "
             "(guide 4, the answered lines)";
    case cameraState::noAnswer:
      return "the camera accepts connections but does not answer in time: reboot it, check its load and the "
             "network (guide 6, Time-outs)";
    case cameraState::unreachable:
      return "check the camera's power, its address and port, the cable and any firewall between this machine "
             "and the camera (guide 6, Camera unreachable)";
    case cameraState::nameNotResolved:
      return "check the spelling of the camera's name and the DNS, or give its IPv4 address "
             "(guide 6, Name not resolved)";
  }
  return "";
}

std::string controlName(const std::string& address, unsigned port) {
  return port == 80 ? address : address + ":" + std::to_string(port);
}

bool failureOfLine(const std::string& text, cameraState& state, std::string& reason) {
  std::string rest;
  // Must come before the plain "answered " test below, which every HTTP line also passes. Example:
  // rest "401 Unauthorized: the camera ..." gives refusedCredentials and reason "HTTP 401
  // Unauthorized"; without a ':' the whole rest is the reason.
  if (startsWith(text, "answered HTTP ", rest)) {
    // "401 Unauthorized: the camera refused the user name or password"
    const int code = leadingCode(rest);
    state = code == 401 || code == 403 ? cameraState::refusedCredentials : cameraState::refused;
    reason = "HTTP " + rest.substr(0, rest.find(':'));
    return true;
  }
  if (startsWith(text, "answered ", rest)) {
    // "DESCRIBE with RTSP 401 Unauthorized"
    const size_t with = rest.find(" with RTSP ");
    if (with == std::string::npos) return false;
    // 11 is the length of " with RTSP ". Example: "answered DESCRIBE with RTSP 454 Session Not
    // Found" gives refused and reason "RTSP 454 Session Not Found to DESCRIBE".
    const std::string status = rest.substr(with + 11);
    const int code = leadingCode(status);
    state = code == 401 || code == 403 ? cameraState::refusedCredentials : cameraState::refused;
    reason = "RTSP " + status + " to " + rest.substr(0, with);
    return true;
  }
  // Both forms carry the error number first; a rest that is not a number gives 0.
  if (startsWith(text, "connect error ", rest) || startsWith(text, "connect socket error ", rest)) {
    state = cameraState::unreachable;
    reason = connectReason(leadingCode(rest));
    return true;
  }
  if (startsWith(text, "getaddrinfo() error ", rest)) {
    state = cameraState::nameNotResolved;
    reason = "getaddrinfo() error " + rest;
    return true;
  }
  if (text == "timeout receiving") {
    state = cameraState::noAnswer;
    reason = "timeout receiving";
    return true;
  }
  if (text == "socket closed by peer") {
    state = cameraState::noAnswer;
    reason = "closed by the camera";
    return true;
  }
  return false;
}

void cameraCondition::enter(cameraState state, double now) {
  // changedAt_ keeps the moment the current state was first entered, so a repeated failure of the
  // same state updates only the reason.
  if (state != state_) changedAt_ = now;
  state_ = state;
}

void cameraCondition::onConnected(bool connected, double now) {
  if (connected) {
    enter(cameraState::streaming, now);
    reason_.clear();
  } else if (state_ == cameraState::streaming) {
    enter(cameraState::lost, now);
    reason_ = "video lost";
  }
}

void cameraCondition::onLogLine(const std::string& text, double now) {
  cameraState failure;
  std::string reason;
  if (!failureOfLine(text, failure, reason)) return;
  // A streaming camera ignores failures, a lost one stays lost with only the reason updated, a
  // credentials refusal yields only to another credentials refusal, and every other state takes
  // the new failure.
  switch (state_) {
    case cameraState::streaming:
      // Lines of a camera that streams are of another camera at the same
      // address, or of a session that the channel report will end.
      return;
    case cameraState::lost:
      reason_ = reason;  // stays lost: it delivered video before
      return;
    case cameraState::refusedCredentials:
      // The refused login is the cause; the media session's failures that
      // follow it (no port learnt, connection refused) do not hide it.
      if (failure != cameraState::refusedCredentials) return;
      break;
    default:
      break;
  }
  enter(failure, now);
  reason_ = reason;
}

}  // namespace host

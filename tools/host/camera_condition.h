// What varnholt-host tells an operator about one camera: its state, the
// reason, when the state last changed, and the last real event. Built from
// the plug-in's event documents and log lines only, as a host sees them.
#pragma once

#include <string>

namespace host {

enum class cameraState {
  waiting,             // no try has been reported yet
  streaming,           // video flows (channel connected)
  lost,                // video flowed and stopped; the reason is the latest failure
  refusedCredentials,  // the camera refused the user name or password (HTTP or RTSP 401/403)
  refused,             // the camera refused a request with another status (404, 454, 503 ...)
  noAnswer,            // connected, but no reply or no video in time
  unreachable,         // the connection was refused or timed out
  nameNotResolved,     // the camera's address could not be resolved
};

// The state's words in the table and the summary ("refused credentials").
const char* stateName(cameraState state);

// What an operator should do about a camera that ended the run in `state`
// without delivering video: one sentence with the operator's guide section
// that explains it; empty for streaming.
const char* adviceFor(cameraState state);

// The text by which the plug-in's control-channel lines name a camera: its
// address, with ":PORT" when the port is not the family's 80.
std::string controlName(const std::string& address, unsigned port);

// What one log line, without its camera prefix and the blank after it, says
// about a camera: a failure state with its reason, or nothing (false).
bool failureOfLine(const std::string& text, cameraState& state, std::string& reason);

class cameraCondition {
 public:
  // The channel-connected report (Connected 1 or 0) at `now` seconds.
  void onConnected(bool connected, double now);
  // A log line attributed to this camera, without its prefix.
  void onLogLine(const std::string& text, double now);

  cameraState state() const { return state_; }
  const std::string& reason() const { return reason_; }
  // Seconds since the start at which the state last changed; -1 never.
  double changedAt() const { return changedAt_; }

 private:
  void enter(cameraState state, double now);

  cameraState state_ = cameraState::waiting;
  std::string reason_;     // the failure that put the camera in its state; empty while streaming
  double changedAt_ = -1;  // seconds since the start of the last change of state
};

}  // namespace host

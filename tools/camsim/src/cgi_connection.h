// The CGI control endpoint of a camera: one HTTP/1.0 request per connection,
// answered with key=value lines, then the connection is closed.
#pragma once

#include "camsim/fleet.h"
#include "connection.h"
#include "message_text.h"

namespace camsim {

class CgiConnection : public Connection {
 public:
  using Connection::Connection;

 protected:
  void onData(int64_t now) override;
  size_t inputLimit() const override { return 16 * 1024; }

 private:
  void answer(const std::string& head, int64_t now);
  void answerGarbage(int64_t now);
  // A Digest-only camera's login: false with the 401 and its challenge appended.
  bool digestLoggedIn(const std::string& head, const RequestHead& line);
  static std::string keepInstallMode(const Setup& setup);

  bool done_ = false;  // the request has been taken; later bytes are ignored
};

}  // namespace camsim

// The server side of a Digest login, as a camera that takes no Basic login
// runs it: the challenge it sends with 401, and the check of an
// Authorization header against the request it came with.
#pragma once

#include "camsim/fleet.h"

#include <cstdint>
#include <string>

namespace camsim {

// One camera's Digest state: the current nonce and the nonce counts already
// used with it. Used by the I/O thread only.
class DigestServer {
 public:
  // The WWW-Authenticate header line (with its CRLF) of a 401; `stale` marks
  // a right answer whose nonce has been replaced; `fresh` makes a new nonce
  // first (a request without a Digest answer starts a new login).
  std::string challengeHeader(DigestMode mode, bool stale, bool fresh);
  // True when `authorization` (the header's value) answers the current nonce
  // for `method` and `uri` with the expected user name and password and a
  // nonce count not used before. With staleEvery > 0 every staleEvery-th
  // right answer renews the nonce and is refused as stale (`stale` set).
  bool check(DigestMode mode, int staleEvery, const std::string& authorization, const std::string& method,
             const std::string& uri, const std::string& username, const std::string& password, bool& stale);

 private:
  void renew();

  std::string nonce_;        // empty until the first challenge
  uint64_t serial_ = 0;      // nonces made so far
  uint32_t lastCount_ = 0;   // highest nc taken with nonce_
  uint64_t answers_ = 0;     // right answers, for staleEvery
};

// The value of `name` in a Digest header value, quotes and escapes removed;
// `found` tells whether it was there.
std::string digestParameter(const std::string& value, const std::string& name, bool* found = nullptr);

}  // namespace camsim

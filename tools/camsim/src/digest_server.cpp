/*
 * Runs the server half of an HTTP Digest login for one camera. digestParameter pulls single fields
 * out of an Authorization or challenge value. DigestServer keeps a nonce, the highest nonce count
 * taken with it, and a count of right answers. challengeHeader makes the first nonce, so check
 * refuses everything until a challenge has been sent. check recomputes the expected response from
 * the configured user name and password and compares it. A right answer for a replaced nonce is
 * reported as stale rather than as a plain refusal.
 */
#include "digest_server.h"

#include "support/message_digest.h"

#include <cstdio>
#include <cstdlib>

namespace camsim {

namespace {

// Only the two SHA-256 modes hash with SHA-256. Only the two modes without "NoQop" use qop=auth
// and nonce counts.
bool sha256Of(DigestMode mode) { return mode == DigestMode::sha256 || mode == DigestMode::sha256NoQop; }
bool qopOf(DigestMode mode) { return mode == DigestMode::md5 || mode == DigestMode::sha256; }

std::string hashOf(DigestMode mode, const std::string& text) {
  return sha256Of(mode) ? sha256Hex(text) : md5Hex(text);
}

}  // namespace

// Walks the comma-separated key=value pairs from the left and returns the first whose key equals
// `name`. For `Digest username="a\"b", nc=00000001`, the name "username" gives a"b and "nc" gives
// 00000001. It returns empty as soon as no '=' is left.
std::string digestParameter(const std::string& value, const std::string& name, bool* found) {
  if (found) *found = false;
  size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && (value[at] == ' ' || value[at] == ',')) ++at;
    size_t eq = value.find('=', at);
    if (eq == std::string::npos) return {};
    std::string key = value.substr(at, eq - at);
    // Only the first key carries the scheme word in front of it.
    if (key.compare(0, 7, "Digest ") == 0) key.erase(0, 7);
    std::string text;
    at = eq + 1;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        // A backslash keeps the character after it, so an escaped quote does not end the value.
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        text.push_back(value[at]);
      }
      // Steps over the closing quote. The next pass skips the comma and spaces that follow.
      ++at;
    } else {
      // An unquoted value runs to the next comma, spaces included.
      size_t end = value.find(',', at);
      if (end == std::string::npos) end = value.size();
      text = value.substr(at, end - at);
      at = end;
    }
    if (key == name) {
      if (found) *found = true;
      return text;
    }
  }
  return {};
}

void DigestServer::renew() {
  char text[32];
  // Gives "cs", then at least 8 hex digits of the serial, then 4 hex digits of the random part.
  // With serial 1 and random 0x1a2b this is "cs000000011a2b", so successive nonces never repeat.
  std::snprintf(text, sizeof text, "cs%08llx%04x", static_cast<unsigned long long>(++serial_),
                static_cast<unsigned>(std::rand() & 0xFFFF));
  nonce_ = text;
  // Nonce counts start over with each nonce.
  lastCount_ = 0;
}

std::string DigestServer::challengeHeader(DigestMode mode, bool stale, bool fresh) {
  // Keeps the current nonce across repeated challenges unless a fresh login is asked for.
  if (nonce_.empty() || fresh) renew();
  std::string header = "WWW-Authenticate: Digest realm=\"camsim\", nonce=\"" + nonce_ + "\"";
  if (qopOf(mode)) header += ", qop=\"auth\"";
  header += sha256Of(mode) ? ", algorithm=SHA-256" : ", algorithm=MD5";
  // check requires this same opaque value back.
  header += ", opaque=\"5ccc069c\"";
  if (stale) header += ", stale=true";
  return header + "\r\n";
}

bool DigestServer::check(DigestMode mode, int staleEvery, const std::string& authorization,
                         const std::string& method, const std::string& uri, const std::string& username,
                         const std::string& password, bool& stale) {
  stale = false;
  if (authorization.compare(0, 7, "Digest ") != 0 || nonce_.empty()) return false;
  auto param = [&](const char* name) { return digestParameter(authorization, name); };
  // Fields the client echoes must match exactly. A missing field reads as empty and fails.
  if (param("username") != username || param("realm") != "camsim" || param("uri") != uri ||
      param("opaque") != "5ccc069c") {
    return false;
  }
  bool algorithmGiven = false;
  const std::string algorithm = digestParameter(authorization, "algorithm", &algorithmGiven);
  // An absent algorithm is accepted; a named one must match the mode.
  if (algorithmGiven && algorithm != (sha256Of(mode) ? "SHA-256" : "MD5")) return false;
  const std::string ha1 = hashOf(mode, username + ":camsim:" + password);
  const std::string ha2 = hashOf(mode, method + ":" + uri);
  const std::string nonce = param("nonce");
  std::string expected;
  if (qopOf(mode)) {
    const std::string nc = param("nc");
    // The count must be 8 characters, since it is parsed as hex below.
    if (param("qop") != "auth" || nc.size() != 8 || param("cnonce").empty()) return false;
    expected = hashOf(mode, ha1 + ":" + nonce + ":" + nc + ":" + param("cnonce") + ":auth:" + ha2);
    // The response is checked before the nonce, so only a correct answer can be reported as stale.
    if (expected != param("response")) return false;
    if (nonce != nonce_) {  // right, but for an old nonce
      stale = true;
      return false;
    }
    const auto count = static_cast<uint32_t>(std::strtoul(nc.c_str(), nullptr, 16));
    // With lastCount_ 3, nc 00000003 is refused and 00000004 is taken. The modes without qop have
    // no replay check.
    if (count <= lastCount_) return false;  // a nonce count used before: a replay
    lastCount_ = count;
  } else {
    expected = hashOf(mode, ha1 + ":" + nonce + ":" + ha2);
    if (expected != param("response")) return false;
    if (nonce != nonce_) {
      stale = true;
      return false;
    }
  }
  // With staleEvery 3, the 3rd, 6th, ... right answers get a new nonce and are refused as stale.
  if (staleEvery > 0 && ++answers_ % static_cast<uint64_t>(staleEvery) == 0) {
    renew();
    stale = true;
    return false;
  }
  return true;
}

}  // namespace camsim

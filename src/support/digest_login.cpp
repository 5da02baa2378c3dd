/*
 * Reads Digest challenges out of a response's header block, keeps the one a login is answering,
 * and builds the Authorization value for each request; it also splits Basic credentials.
 * takeChallenge runs readDigestChallenge, which walks each WWW-Authenticate line with
 * challengeReader, and on success replaces the held challenge and restarts the nonce count. answer
 * then hashes with MD5 or SHA-256 as that challenge names and counts one use of its nonce; it
 * reads challenge_ whether or not one is active, so a meaningful answer needs an accepted
 * challenge first. noteAccepted and forget reset the renewal limit.
 */
#include "support/digest_login.h"

#include <cstdio>
#include <exception>
#include <random>

#include "support/base64.h"
#include "support/message_digest.h"

namespace {

constexpr size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Printable ASCII other than the separators a challenge uses; a token ends at one of these, a
// space or a control byte.
bool isTokenChar(char c) {
  return c > ' ' && c < 127 && c != ',' && c != '=' && c != '"' && c != ';';
}

// Reads the auth-params and schemes of one header value, one item at a time:
// a scheme token, or a name=value pair whose value is a token or a quoted
// string (backslash escapes one character). Never reads past the value.
class challengeReader {
 public:
  explicit challengeReader(std::string_view text) : text_(text) {}

  // False at the end. `isScheme`: `name` is a scheme and `value` is empty.
  // A value longer than the limit comes back cut and `tooLong` set.
  bool next(std::string_view& name, std::string& value, bool& isScheme, bool& tooLong) {
    while (at_ < text_.size() && (isSpace(text_[at_]) || text_[at_] == ',')) ++at_;
    if (at_ >= text_.size()) return false;
    const size_t start = at_;
    while (at_ < text_.size() && isTokenChar(text_[at_])) ++at_;
    if (at_ == start) {  // a stray character: skipped
      ++at_;
      name = std::string_view();
      value.clear();
      isScheme = false;
      tooLong = false;
      return true;
    }
    name = text_.substr(start, at_ - start);
    size_t look = at_;
    while (look < text_.size() && isSpace(text_[look])) ++look;
    value.clear();
    tooLong = false;
    // No '=' after the token (spaces allowed between), so it names a scheme; the reader stays just
    // after the token.
    if (look >= text_.size() || text_[look] != '=') {
      isScheme = true;
      return true;
    }
    isScheme = false;
    at_ = look + 1;
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    if (at_ < text_.size() && text_[at_] == '"') {
      ++at_;
      while (at_ < text_.size() && text_[at_] != '"') {
        // A backslash is dropped and the character after it kept, so \" inside the quotes does not
        // end the value; an unclosed quote runs to the end of the text.
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        keep(value, text_[at_++], tooLong);
      }
      if (at_ < text_.size()) ++at_;  // the closing quote
    } else {
      while (at_ < text_.size() && isTokenChar(text_[at_])) keep(value, text_[at_++], tooLong);
    }
    return true;
  }

 private:
  static void keep(std::string& value, char c, bool& tooLong) {
    // Up to maxValueLength characters are kept; the 1025th and later only set tooLong.
    if (value.size() < digestLogin::maxValueLength) {
      value.push_back(c);
    } else {
      tooLong = true;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

// True when the comma-separated list `text` holds `item` (case-insensitive).
bool listHolds(std::string_view text, std::string_view item) {
  size_t at = 0;
  // The <= bound lets an empty last entry (after a trailing comma, or an empty list) be checked,
  // and at = comma + 1 then passes the size and ends the loop. For "auth-int, auth" the second
  // entry, trimmed, matches.
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    if (comma == npos) comma = text.size();
    std::string_view entry = text.substr(at, comma - at);
    while (!entry.empty() && isSpace(entry.front())) entry.remove_prefix(1);
    while (!entry.empty() && isSpace(entry.back())) entry.remove_suffix(1);
    if (equalsNoCase(entry, item)) return true;
    at = comma + 1;
  }
  return false;
}

// Finishes one Digest challenge: true when it can be answered.
bool usable(const digestChallenge& challenge, bool badAlgorithm, bool badQop, bool tooLong) {
  return !challenge.nonce.empty() && !badAlgorithm && !badQop && !tooLong;
}

// A quoted-string of `value`: a quote or backslash inside is escaped.
std::string quoted(std::string_view value) {
  std::string text = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  text.push_back('"');
  return text;
}

}  // namespace

bool readDigestChallenge(std::string_view headers, digestChallenge& challenge) {
  static constexpr std::string_view fieldName = "www-authenticate:";
  size_t lineStart = 0;
  while (lineStart < headers.size()) {
    size_t lineEnd = headers.find('\n', lineStart);
    if (lineEnd == npos) lineEnd = headers.size();
    std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // Only lines that begin with the field name (in any case) are read, so the status line and
    // other headers are skipped.
    if (line.size() < fieldName.size() || !equalsNoCase(line.substr(0, fieldName.size()), fieldName)) continue;
    line.remove_prefix(fieldName.size());
    // The '\r' of a CRLF line end would otherwise end up in the last value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    challengeReader reader(line);
    std::string_view name;
    std::string value;
    bool isScheme = false, tooLong = false;
    bool inDigest = false, badAlgorithm = false, badQop = false, anyTooLong = false;
    digestChallenge current;
    while (reader.next(name, value, isScheme, tooLong)) {
      if (isScheme) {
        // A new scheme ends the challenge before it: a usable Digest challenge is returned at
        // once, so the first one in header order wins.
        if (inDigest && usable(current, badAlgorithm, badQop, anyTooLong)) {
          challenge = current;
          return true;
        }
        inDigest = equalsNoCase(name, "Digest");
        current = digestChallenge();
        badAlgorithm = badQop = anyTooLong = false;
        continue;
      }
      if (!inDigest || name.empty()) continue;
      anyTooLong = anyTooLong || tooLong;
      if (equalsNoCase(name, "realm")) {
        current.realm = value;
      } else if (equalsNoCase(name, "nonce")) {
        current.nonce = value;
      } else if (equalsNoCase(name, "opaque")) {
        current.opaque = value;
        current.hasOpaque = true;
      } else if (equalsNoCase(name, "stale")) {
        current.stale = equalsNoCase(value, "true");
      } else if (equalsNoCase(name, "qop")) {
        current.qopAuth = listHolds(value, "auth");
        // A qop list without "auth" (only "auth-int", say) makes the challenge unusable unless a
        // later qop parameter offers auth.
        badQop = !current.qopAuth;
      } else if (equalsNoCase(name, "algorithm")) {
        current.algorithmNamed = true;
        // A later algorithm parameter replaces an earlier one, and with it the verdict on it.
        badAlgorithm = false;
        if (equalsNoCase(value, "MD5")) {
          current.sha256 = false, current.session = false;
        } else if (equalsNoCase(value, "MD5-sess")) {
          current.sha256 = false, current.session = true;
        } else if (equalsNoCase(value, "SHA-256")) {
          current.sha256 = true, current.session = false;
        } else if (equalsNoCase(value, "SHA-256-sess")) {
          current.sha256 = true, current.session = true;
        } else {
          badAlgorithm = true;
        }
      }
    }
    // The last challenge on the line ends with the line itself.
    if (inDigest && usable(current, badAlgorithm, badQop, anyTooLong)) {
      challenge = current;
      return true;
    }
  }
  return false;
}

digestLogin::verdict digestLogin::takeChallenge(std::string_view headers) {
  digestChallenge offered;
  if (!readDigestChallenge(headers, offered)) return verdict::refused;
  if (active_) {
    // The camera turned down an answer: only a renewed nonce is worth
    // another, and not without end.
    const bool renewed = offered.stale || offered.nonce != challenge_.nonce;
    // With maxRenewals 2: an answer, a 401 with a new nonce (renewals 1), another (2), and a third
    // is refused. A refusal leaves the held challenge and the counts as they were.
    if (!renewed || renewals_ >= maxRenewals) return verdict::refused;
    ++renewals_;
  }
  challenge_ = offered;
  active_ = true;
  // Each accepted challenge restarts the nonce count, so the next answer sends nc=00000001, even
  // when stale=true repeats the old nonce.
  nonceCount_ = 0;
  return verdict::answer;
}

// The salt and the client-nonce serial are kept, so client nonces keep differing across
// connections of one object.
void digestLogin::forget() {
  active_ = false;
  challenge_ = digestChallenge();
  nonceCount_ = 0;
  renewals_ = 0;
}

uint64_t digestLogin::randomSalt() {
  // std::random_device draws from the system's source (getrandom or
  // /dev/urandom, rand_s on Windows); should the source fail, the salt stays
  // 0 and the serial alone makes the nonces differ.
  uint64_t salt = 0;
  try {
    std::random_device source;
    // The first draw fills the upper 32 bits, the second the lower.
    salt = static_cast<uint64_t>(source()) << 32 | source();
  } catch (const std::exception&) {
  }
  return salt;
}

std::string digestLogin::answer(std::string_view method, std::string_view uri, std::string_view user,
                                std::string_view password, std::string cnonce) {
  auto hash = [this](const std::string& text) { return challenge_.sha256 ? sha256Hex(text) : md5Hex(text); };
  // The count grows before it is written: the first answer to a nonce carries 00000001, eight
  // lower-case hex digits.
  ++nonceCount_;
  char count[16];
  std::snprintf(count, sizeof count, "%08x", nonceCount_);
  if (cnonce.empty()) {
    // The client nonce must not be foreseeable by the server: a random salt
    // drawn for this login, the serial and the server's nonce.
    if (!saltDrawn_) {
      cnonceSalt_ = randomSalt();
      saltDrawn_ = true;
    }
    // Sixteen hex characters of the hash of nonce, count, serial and salt; the serial makes the
    // hashed text of every generated client nonce of this object differ, whatever the salt.
    cnonce = hash(challenge_.nonce + ":" + count + ":" + std::to_string(++cnonceSerial_) + ":" +
                  std::to_string(cnonceSalt_))
                 .substr(0, 16);
  }
  std::string ha1 = hash(std::string(user) + ":" + challenge_.realm + ":" + std::string(password));
  // For a -sess algorithm HA1 is hashed again with the server and client nonces.
  if (challenge_.session) ha1 = hash(ha1 + ":" + challenge_.nonce + ":" + cnonce);
  const std::string ha2 = hash(std::string(method) + ":" + std::string(uri));
  // With qop=auth the response also binds the count and client nonce; without it, the older form
  // hashes only HA1, nonce and HA2, and nc and cnonce are not sent.
  const std::string response =
      challenge_.qopAuth ? hash(ha1 + ":" + challenge_.nonce + ":" + count + ":" + cnonce + ":auth:" + ha2)
                         : hash(ha1 + ":" + challenge_.nonce + ":" + ha2);

  std::string text = "Digest username=" + quoted(user) + ", realm=" + quoted(challenge_.realm) +
                     ", nonce=" + quoted(challenge_.nonce) + ", uri=" + quoted(uri) +
                     ", response=" + quoted(response);
  // The algorithm is echoed only when the challenge named one; SHA-256 plus "-sess" gives
  // SHA-256-sess.
  if (challenge_.algorithmNamed) {
    text += challenge_.sha256 ? ", algorithm=SHA-256" : ", algorithm=MD5";
    if (challenge_.session) text += "-sess";
  }
  if (challenge_.qopAuth) text += std::string(", qop=auth, nc=") + count + ", cnonce=" + quoted(cnonce);
  if (challenge_.hasOpaque) text += ", opaque=" + quoted(challenge_.opaque);
  return text;
}

void splitBasicCredentials(std::string_view base64, std::string& user, std::string& password) {
  // The first call only sizes the buffer from the text length; the second decodes, and the resize
  // drops the unused tail, since skipped characters and padding make fewer bytes than the bound.
  std::string plain(base64Decode(base64.data(), base64.size(), nullptr, 0), '\0');
  const size_t length =
      base64Decode(base64.data(), base64.size(), reinterpret_cast<uint8_t*>(&plain[0]), plain.size());
  plain.resize(length);
  const size_t colon = plain.find(':');
  user = plain.substr(0, colon);
  // Split at the first colon: "a:b:c" gives user "a" and password "b:c"; with no colon the whole
  // text is the user and the password is empty.
  password = colon == std::string::npos ? std::string() : plain.substr(colon + 1);
}

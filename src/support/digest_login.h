// The client side of an HTTP/RTSP Digest login (the RFC 7616 form, with the
// older form without qop): reading a 401's WWW-Authenticate challenges and
// answering the chosen one on the requests that follow.
//
// One object per connection (RTSP) or control session (CGI): it holds the
// challenge being answered and the nonce count. Challenge texts come from
// the camera and are read within bounds whatever they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One Digest challenge as the camera sent it.
struct digestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  bool hasOpaque = false;
  bool sha256 = false;      // SHA-256 (or SHA-256-sess); else MD5 (or MD5-sess)
  bool session = false;     // a "-sess" algorithm
  bool algorithmNamed = false;  // the challenge carried an algorithm parameter
  bool qopAuth = false;     // qop offers "auth": answers carry qop, nc and cnonce
  bool stale = false;       // stale=true: the previous answer was right, its nonce old
};

// The first usable Digest challenge among the WWW-Authenticate headers of a
// response's header block (the status line may lead): a scheme "Digest" with
// a non-empty nonce, an algorithm of MD5, MD5-sess, SHA-256 or SHA-256-sess
// (MD5 when absent), qop absent or offering "auth", and no value longer than
// maxValueLength. False when there is none.
bool readDigestChallenge(std::string_view headers, digestChallenge& challenge);

class digestLogin {
 public:
  static constexpr size_t maxValueLength = 1024;
  // Answers to a 401 that carries a new nonce or stale=true, one after
  // another for the same request, before the 401 counts as a refusal.
  static constexpr uint32_t maxRenewals = 2;

  // What a 401's header block means for the request it answered.
  enum class verdict {
    answer,   // send the request again with a Digest answer
    refused,  // no usable challenge, or the camera refused the answer
  };
  // Takes a 401's header block. The first Digest challenge is answered; after
  // a Digest answer, a challenge with stale=true or a new nonce is answered
  // up to maxRenewals times in a row, and anything else is a refusal.
  verdict takeChallenge(std::string_view headers);
  // The request was answered with something other than 401: the renewals in
  // a row start again.
  void noteAccepted() { renewals_ = 0; }
  // A challenge is held: requests answer it.
  bool active() const { return active_; }
  const digestChallenge& challenge() const { return challenge_; }
  // Forgets the challenge (a new connection or control session).
  void forget();

  // The Authorization header's value for a request: counts the nonce once.
  // `cnonce` empty: one is made from the nonce, the count and a counter.
  std::string answer(std::string_view method, std::string_view uri, std::string_view user,
                     std::string_view password, std::string cnonce = std::string());
  uint32_t nonceCount() const { return nonceCount_; }

 private:
  bool active_ = false;        // challenge_ holds the challenge being answered
  digestChallenge challenge_;  // the camera's last usable challenge
  uint32_t nonceCount_ = 0;    // answers sent with challenge_.nonce
  uint32_t renewals_ = 0;      // 401s answered again in a row since the last accepted request
  uint32_t cnonceSerial_ = 0;  // makes every client nonce of this object differ
  uint64_t cnonceSalt_ = 0;             // unpredictable to the server: drawn once per object, at its first answer
  bool saltDrawn_ = false;              // (most cameras never answer a challenge: no draw for them)
  static uint64_t randomSalt();
};

// The user name and password of a Base64 "user:password" text (split at the
// first colon; no colon: all of it is the user name).
void splitBasicCredentials(std::string_view base64, std::string& user, std::string& password);

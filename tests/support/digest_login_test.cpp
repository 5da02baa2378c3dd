/*
 * Tests the hash helpers and the Digest login client built on them. readDigestChallenge picks the
 * first usable Digest challenge out of raw response headers. digestLogin::takeChallenge decides
 * whether to answer a challenge, and answer builds the Authorization value from method, URI, user,
 * password and an optional client nonce. The login tests recompute expected responses with md5Hex,
 * so the hash vectors come first. One digestLogin keeps state across calls: its nonce count rises
 * with each answer, and whether a later challenge is answered depends on the earlier ones and on
 * noteAccepted.
 */
#include "support/digest_login.h"

#include <gtest/gtest.h>

#include <string>

#include "support/message_digest.h"

namespace {

TEST(MessageDigest, KnownVectors) {
  const std::string million(1000000, 'a');
  // Eighty bytes fill one 64-byte block and spill sixteen into a second, so state carried from
  // block to block is checked.
  const std::string eighty = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5Hex(eighty), "57edf4a22be3c955ac49da2e2107b67a");
  // 1,000,000 / 64 is exactly 15,625 full blocks, so the padding lands in a block of its own.
  EXPECT_EQ(md5Hex(million), "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes leave no room for the 0x80 byte and the 8-byte length in the first block (56 + 1 + 8
  // = 65 > 64), so the padding takes a second block.
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256Hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Lengths around the padding boundary (55, 56, 63, 64 bytes) take one or two blocks.
  EXPECT_EQ(md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(sha256Hex(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

// The worked examples of RFC 2617 and RFC 7616, answered through the
// parser: the challenge text in, the Authorization value out.
TEST(DigestLogin, AnswersTheWorkedExamples) {
  // The client nonce is passed in so that each response is fixed. `tail` is the exact end of the
  // Authorization value, with its parameters in order.
  struct row {
    const char* challenge;
    const char* password;
    const char* cnonce;
    const char* response;
    const char* tail;
  } rows[] = {
      {"WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1",
       ", qop=auth, nc=00000001, cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
      {"WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
       "WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1",
       ", algorithm=SHA-256, qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
      {"WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec",
       ", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
  };
  // A fresh login per row keeps the nonce count at its first value, which is why every tail
  // carries nc=00000001.
  for (const row& r : rows) {
    digestLogin login;
    ASSERT_EQ(login.takeChallenge(r.challenge), digestLogin::verdict::answer) << r.challenge;
    const std::string value = login.answer("GET", "/dir/index.html", "Mufasa", r.password, r.cnonce);
    // The response is found by search. The tail fixes the order of what follows it, and the
    // rfind(..., 0) below returns 0 only when the value begins with that prefix.
    EXPECT_NE(value.find(std::string("response=\"") + r.response + "\""), std::string::npos) << value;
    EXPECT_EQ(value.substr(value.size() - std::string(r.tail).size()), r.tail) << value;
    EXPECT_EQ(value.rfind("Digest username=\"Mufasa\", realm=", 0), 0u) << value;
  }
}

TEST(DigestLogin, ClientNoncesOfTwoLoginsDiffer) {
  // The server must not foresee the client nonce: two logins that answer the
  // same challenge at the same count choose different ones.
  auto cnonceOf = [](digestLogin& login) {
    // Without a cnonce argument the login chooses its own client nonce.
    EXPECT_EQ(login.takeChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\""),
              digestLogin::verdict::answer);
    const std::string value = login.answer("GET", "/x", "u", "p");
    const size_t at = value.find("cnonce=\"");
    // at + 8 skips the eight characters of `cnonce="`. A missing cnonce gives an empty string, so
    // the size check below fails instead of reading out of range.
    return at == std::string::npos ? std::string() : value.substr(at + 8, value.find('"', at + 8) - at - 8);
  };
  digestLogin first, second;
  const std::string a = cnonceOf(first), b = cnonceOf(second);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

// Without qop the response is MD5(HA1:nonce:HA2), and the exact comparison shows that no qop, nc,
// cnonce or algorithm parameter is added.
TEST(DigestLogin, FormWithoutQopAndTheCountingNonce) {
  digestLogin login;
  ASSERT_EQ(login.takeChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\""), digestLogin::verdict::answer);
  const std::string plain = login.answer("DESCRIBE", "rtsp://h/x", "u", "p");
  const std::string ha1 = md5Hex("u:r:p"), ha2 = md5Hex("DESCRIBE:rtsp://h/x");
  EXPECT_EQ(plain, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"rtsp://h/x\", response=\"" +
                       md5Hex(ha1 + ":n:" + ha2) + "\"");

  digestLogin counting;
  // qop is an unquoted token here, and MD5-sess changes how HA1 is built.
  counting.takeChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=auth, algorithm=MD5-sess");
  // The first answer uses nc=00000001, so the second one counts to 00000002.
  counting.answer("OPTIONS", "*", "u", "p", "c");
  const std::string second = counting.answer("OPTIONS", "*", "u", "p", "c");
  // The session HA1 hashes the plain HA1 with the nonce "n" and the cnonce "c".
  const std::string sessHa1 = md5Hex(md5Hex("u:r:p") + ":n:c");
  EXPECT_NE(second.find("nc=00000002"), std::string::npos) << second;
  // With qop the hashed text is HA1:nonce:nc:cnonce:qop:HA2.
  EXPECT_NE(second.find(md5Hex(sessHa1 + ":n:00000002:c:auth:" + md5Hex("OPTIONS:*"))), std::string::npos);
  EXPECT_NE(second.find("algorithm=MD5-sess"), std::string::npos);
}

TEST(DigestLogin, ChoosesTheFirstUsableChallengeOfHostileHeaders) {
  const std::string longRealm(4096, 'r');
  std::string fifty;
  // Fifty Basic challenges ahead of one unquoted Digest challenge, all in a single header, which
  // the parser must skip past.
  for (int i = 0; i < 50; ++i) fifty += "Basic realm=\"b" + std::to_string(i) + "\", ";
  struct row {
    std::string headers;
    bool usable;
    std::string nonce;
    std::string realm;
  } rows[] = {
      {"RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
       "www-authenticate: Digest realm=\"x\", nonce=\"abc\"\r\n",
       true, "abc", "x"},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\"\"", false, "", ""},
      {"WWW-Authenticate: Digest realm=\"x\"", false, "", ""},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\"n\", algorithm=SHA-512-256", false, "", ""},
      {"WWW-Authenticate: Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\"", false, "", ""},
      {"WWW-Authenticate: Digest realm=\"" + longRealm + "\", nonce=\"n\"", false, "", ""},
      // Quotes and commas inside quoted values; an unknown algorithm first.
      {"WWW-Authenticate: Digest realm=\"a, \\\"b\\\"\", nonce=\"n,1\", algorithm=foo, "
       "Digest realm=\"second\", nonce=\"m=2\", stale=TRUE",
       true, "m=2", "second"},
      {"WWW-Authenticate: " + fifty + "Digest nonce=n50, realm=last", true, "n50", "last"},
      {"WWW-Authenticate: Digest realm=\"unterminated, nonce=\"n", false, "", ""},
      {"WWW-Authenticate:", false, "", ""},
      {"", false, "", ""},
  };
  // The rows that are not usable are: an empty or missing nonce, an unknown algorithm, qop
  // offering only auth-int, a 4,096-byte realm, an unterminated quote, and empty headers. The
  // first row also shows that a lower-case header name is matched.
  for (const row& r : rows) {
    digestChallenge challenge;
    // Only the first 120 characters go into failure messages, so the 4 KiB realm row stays
    // readable.
    const std::string shown = r.headers.substr(0, 120);
    ASSERT_EQ(readDigestChallenge(r.headers, challenge), r.usable) << shown;
    if (!r.usable) continue;
    EXPECT_EQ(challenge.nonce, r.nonce) << shown;
    EXPECT_EQ(challenge.realm, r.realm) << shown;
  }
  digestChallenge quotedRealm;
  // Backslash escapes are removed on reading, so the stored realm is a, "b".
  ASSERT_TRUE(readDigestChallenge("WWW-Authenticate: Digest realm=\"a, \\\"b\\\"\", nonce=\"q\"", quotedRealm));
  EXPECT_EQ(quotedRealm.realm, "a, \"b\"");
  digestLogin login;
  login.takeChallenge("WWW-Authenticate: Digest realm=\"a\\\"b\", nonce=\"n\"");
  // On output the quote is escaped again, both in the user name and in the realm.
  EXPECT_NE(login.answer("GET", "/", "us\"er", "p").find("username=\"us\\\"er\", realm=\"a\\\"b\""),
            std::string::npos);
}

// The first challenge is answered; after that only a renewed nonce is, a
// bounded number of times in a row; the same nonce again is a refusal.
TEST(DigestLogin, RenewalsAndRefusals) {
  const char* first = "WWW-Authenticate: Digest realm=\"r\", nonce=\"one\"";
  const char* staleSame = "WWW-Authenticate: Digest realm=\"r\", nonce=\"one\", stale=true";
  digestLogin login;
  // A challenge with no Digest is refused and leaves the login inactive.
  EXPECT_EQ(login.takeChallenge("WWW-Authenticate: Basic realm=\"r\""), digestLogin::verdict::refused);
  EXPECT_FALSE(login.active());
  EXPECT_EQ(login.takeChallenge(first), digestLogin::verdict::answer);
  login.answer("GET", "/", "u", "p");
  // The same nonce again, without stale, is refused.
  EXPECT_EQ(login.takeChallenge(first), digestLogin::verdict::refused);
  // stale=true on the same nonce is answered and resets the nonce count to 0.
  EXPECT_EQ(login.takeChallenge(staleSame), digestLogin::verdict::answer);
  EXPECT_EQ(login.nonceCount(), 0u);
  EXPECT_EQ(login.takeChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"two\""), digestLogin::verdict::answer);
  // After the stale renewal and "two", a third challenge in a row is refused.
  EXPECT_EQ(login.takeChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"three\""),
            digestLogin::verdict::refused);
  // noteAccepted ends the run, so a new nonce is answered again.
  login.noteAccepted();
  EXPECT_EQ(login.takeChallenge("WWW-Authenticate: Digest realm=\"r\", nonce=\"four\""), digestLogin::verdict::answer);
  login.forget();
  EXPECT_FALSE(login.active());
}

TEST(DigestLogin, SplitsBasicCredentials) {
  std::string user, password;
  // The split is at the first colon, and any later colons stay in the password.
  splitBasicCredentials("YWTqgI60nQD1m7B=", user, password);  // admin:pa:ss
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(password, "pa:ss");
  // An empty input clears both outputs instead of leaving their old values.
  splitBasicCredentials("", user, password);
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
}

}  // namespace

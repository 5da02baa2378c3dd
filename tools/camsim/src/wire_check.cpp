/*
 * Checks a client's CGI and RTSP requests against the single byte-exact form a strict fleet
 * expects, returning an empty string on a match and a readable reason otherwise. checkCgiRequest
 * walks the GET request line, then hands the trailing Authorization header and the command text to
 * helpers, and checkCommand compares a set_setup query with the camera's Setup section key by key.
 * checkRtspRequest follows the caller's RtspWire through DESCRIBE, video SETUP, optional audio
 * SETUP and PLAY, then OPTIONS keep-alives. It advances the step and last CSeq only when every
 * check passes, so a refused request leaves the wire state unchanged.
 */
#include "wire_check.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "camera_setup.h"

namespace camsim {

namespace {

// A get_setup command must name exactly one of these sections with nothing after it.
const char* const kQueries[] = {"video.install",    "video.camera",    "video.codec",
                                "video.af.capability", "audio.setup",  "event.alarm_port",
                                "event.motion",     "network.service", "network.upnp",
                                "system.info"};

// pos must not exceed s.size(), or compare throws std::out_of_range; a too-short remainder simply
// fails the comparison.
bool startsWith(const std::string& s, size_t pos, const std::string& prefix) {
  return s.compare(pos, prefix.size(), prefix) == 0;
}

// A host name or IPv4 address as configured: letters, digits, '.', '-'; no port.
size_t hostEnd(const std::string& s, size_t pos) {
  // Returns pos itself when no host character follows, which callers read as no host; a ':' ends
  // the host, so a port makes the following path check fail.
  size_t i = pos;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '-')) ++i;
  return i;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool isBase64(const std::string& s) {
  // The length must be a multiple of 4 and '=' is taken only in the last two places: "abcd" and
  // "ab==" pass, "a=b=" fails at index 1.
  if (s.empty() || s.size() % 4 != 0) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool pad = c == '=' && i + 2 >= s.size();
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !pad) return false;
  }
  return true;
}

// The Digest answer the plug-in sends, for request target `uri`.
bool isDigestAnswer(const std::string& value, const std::string& uri) {
  // Static, so the pattern is compiled once; the parameters must come in this order, separated by
  // ", ", with a response of 32 or 64 lower-case hex digits, while algorithm, the qop/nc/cnonce
  // group and opaque are optional but fixed in place; group 1 captures the uri.
  static const std::regex form(
      "Digest username=\"(?:[^\"\\\\]|\\\\.)*\", realm=\"(?:[^\"\\\\]|\\\\.)*\", "
      "nonce=\"(?:[^\"\\\\]|\\\\.)*\", uri=\"([^\"]*)\", response=\"(?:[0-9a-f]{32}|[0-9a-f]{64})\""
      "(?:, algorithm=(?:MD5|SHA-256)(?:-sess)?)?(?:, qop=auth, nc=[0-9a-f]{8}, cnonce=\"[^\"]*\")?"
      "(?:, opaque=\"(?:[^\"\\\\]|\\\\.)*\")?");
  std::smatch match;
  // regex_match needs the whole value to match, and the captured uri must equal the request target
  // exactly.
  return std::regex_match(value, match, form) && match[1] == uri;
}

// "Authorization: Basic <Base64>\r\n\r\n", or the Digest answer for `uri`,
// at pos and nothing after it.
std::string checkAuthorizationTail(const std::string& text, size_t pos, const std::string& uri) {
  static const std::string kAuth = "Authorization: ";
  if (!startsWith(text, pos, kAuth)) return "expected \"Authorization: \" as the last header";
  size_t start = pos + kAuth.size();
  // Only the first line after pos is taken as the value; the check below then requires the header
  // block to end right there.
  size_t end = text.find("\r\n", start);
  if (end == std::string::npos) return "the Authorization line does not end";
  const std::string value = text.substr(start, end - start);
  // A value shorter than six characters compares unequal and goes on to the Digest check.
  if (value.compare(0, 6, "Basic ") == 0) {
    if (!isBase64(value.substr(6))) return "the credentials are not one Base64 text";
  } else if (!isDigestAnswer(value, uri)) {
    return "the Authorization is neither Basic nor a Digest answer for " + uri;
  }
  // end sits at the Authorization line's CRLF, so the text must close there with exactly one blank
  // line.
  if (text.compare(end, std::string::npos, "\r\n\r\n") != 0)
    return "a header line or body follows Authorization";
  return {};
}

std::string checkCommand(const std::string& command, const Setup& setup) {
  static const std::string kGet = "get_setup.";
  static const std::string kSet = "set_setup.";
  if (startsWith(command, 0, kGet)) {
    // Comparing up to npos matches the whole remainder, so "get_setup.video.codec2" is refused.
    for (const char* section : kQueries)
      if (command.compare(kGet.size(), std::string::npos, section) == 0) return {};
    return "unknown query \"" + command + "\"";
  }
  if (!startsWith(command, 0, kSet)) return "unknown command \"" + command + "\"";
  // The one-shot autofocus command is accepted as it stands, with no Setup section behind it.
  if (command == "set_setup.video.af&af_cmd=oneshot") return {};

  size_t amp = command.find('&');
  // The substr length is npos when there is no '&', else the name's length, e.g.
  // "set_setup.video.af&x=1" has '&' at 18 and gives 18 - 10 = 8 characters, "video.af".
  std::string wireName = command.substr(kSet.size(), amp == std::string::npos ? amp : amp - kSet.size());
  std::string section = wireName;
  if (wireName == "video.codec" || wireName == "video.ctl.codec") {
    // A camera with a capture mode takes its codec section as video.ctl.codec.
    section = "video.codec";
    bool captureMode = false;
    auto install = setup.find("video.install");
    if (install != setup.end()) {
      auto mode = install->second.find("capture_mode");
      // capture_mode counts as set when its value is non-empty and does not start with '-'.
      captureMode = mode != install->second.end() && !mode->second.empty() && mode->second[0] != '-';
    }
    const char* wanted = captureMode ? "video.ctl.codec" : "video.codec";
    // The name must fit the camera's mode either way: a camera with a capture mode refuses
    // video.codec and one without refuses video.ctl.codec.
    if (wireName != wanted) return "codec section sent as " + wireName + ", the camera takes " + wanted;
  }
  auto it = setup.find(section);
  if (it == setup.end()) return "set_setup of unknown section \"" + wireName + "\"";

  // Every key of the section, in key order, each once, nothing else, as the
  // CGI server decodes the query (a '#' ends it; keys and values decoded).
  DecodedCommand decoded = decodeCommand(command);
  // One pair is counted per '&' in the raw text, so a decoder that splits or drops pairs shows up
  // as a different count; with no '&' the count is zero.
  size_t pairCount = 0;
  for (size_t at = amp; at != std::string::npos; at = command.find('&', at + 1)) ++pairCount;
  if (decoded.pairs.size() != pairCount || command.find('#') != std::string::npos)
    return "set_setup." + wireName + " is not read as it was sent: \"" + command.substr(amp) + "\"";
  size_t index = 0;
  // Walks the section's keys in its iteration order, which must also be the order of the pairs:
  // keys a then b require "&a=..&b=..", and "&b=..&a=.." fails at a.
  for (const auto& entry : it->second) {
    const std::string& key = entry.first;
    if (index >= decoded.pairs.size() || decoded.pairs[index].first != key)
      return "set_setup." + wireName + " does not restate key \"" + key + "\" in its place";
    // The value as the client escapes it: a byte that the server would read
    // as something else is sent as %XX, so the server decodes the client's
    // bytes exactly.
    const std::string& raw = decoded.rawValues[index];
    for (size_t i = 0; i < raw.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(raw[i]);
      // An escape counts only as '%' followed by two upper-case hex digits; "%2f", or "%2" at the
      // end of the value, fails as an unescaped '%'.
      if (c == '%' && i + 2 < raw.size() && isUpperHex(raw[i + 1]) && isUpperHex(raw[i + 2])) {
        i += 2;
      } else if (!std::isalnum(c) && std::strchr("-._~!$'()*,;:@/?", c) == nullptr) {
        return "set_setup." + wireName + " sends the value of \"" + key + "\" unescaped: \"" + raw + "\"";
      }
    }
    ++index;
  }
  // Pairs left over after the last section key are keys the section does not have.
  if (index != decoded.pairs.size())
    return "set_setup." + wireName + " has more than the section's keys: \"" + decoded.pairs[index].first + "\"";
  return {};
}

}  // namespace

std::string checkCgiRequest(const std::string& head, const Setup& setup) {
  static const std::string kStart = "GET http://";
  static const std::string kPath = "/cgi-bin/action.fcgi?gnz_api=";
  static const std::string kVersion = " HTTP/1.0\r\n";
  if (!startsWith(head, 0, kStart)) return "the request line does not start with \"GET http://\"";
  size_t host = kStart.size();
  size_t end = hostEnd(head, host);
  if (end == host) return "no host in the request target";
  if (!startsWith(head, end, kPath)) return "the target's path is not " + kPath + " right after the host";
  size_t command = end + kPath.size();
  size_t lineEnd = head.find("\r\n");
  // The first space after the command must lie on the request line and begin " HTTP/1.0\r\n".
  size_t space = head.find(' ', command);
  if (space == std::string::npos || space > lineEnd || !startsWith(head, space, kVersion))
    return "the request line does not end in \" HTTP/1.0\"";
  std::string why = checkAuthorizationTail(head, space + kVersion.size(), head.substr(4, space - 4));
  if (!why.empty()) return why;
  return checkCommand(head.substr(command, space - command), setup);
}

std::string checkRtspRequest(const std::string& raw, RtspWire& wire, const std::string& sessionId) {
  // "<METHOD> rtsp://<host>/gnz_media/main[/trackN] RTSP/1.0\r\nCSeq: N\r\n" + fixed headers.
  struct Form {
    const char* method;
    const char* track;
    uint32_t cseq;        // the family's CSeq; 0: any above the last
    const char* headers;  // after CSeq, before Session and Authorization
    bool session;
  };
  static const Form kDescribe = {"DESCRIBE", "", 1, "Accept: application/sdp\r\n", false};
  static const Form kVideo = {"SETUP", "/track0", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", false};
  // Audio SETUP must carry the Session that video SETUP returned; video SETUP carries none.
  static const Form kAudio = {"SETUP", "/track1", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n", true};
  static const Form kPlay = {"PLAY", "", 4, "", true};
  static const Form kKeepAlive = {"OPTIONS", "", 0, "", true};

  // For keep-alives next stays at wire.step, so the state remains Done.
  const Form* form = nullptr;
  RtspStep next = wire.step;
  switch (wire.step) {
    case RtspStep::Describe: form = &kDescribe; next = RtspStep::SetupVideo; break;
    case RtspStep::SetupVideo: form = &kVideo; next = RtspStep::SetupAudioOrPlay; break;
    case RtspStep::SetupAudioOrPlay:
      // After video SETUP either audio SETUP or PLAY may come; the method decides, and a PLAY here
      // goes straight to Done.
      if (startsWith(raw, 0, "SETUP ")) {
        form = &kAudio;
        next = RtspStep::Play;
      } else {
        form = &kPlay;
        next = RtspStep::Done;
      }
      break;
    case RtspStep::Play: form = &kPlay; next = RtspStep::Done; break;
    case RtspStep::Done:
      if (!startsWith(raw, 0, "OPTIONS ")) return "a request after PLAY other than the OPTIONS keep-alive";
      form = &kKeepAlive;
      break;
  }

  std::string method = std::string(form->method) + " rtsp://";
  if (!startsWith(raw, 0, method)) return std::string("expected ") + form->method + " rtsp:// as the next request";
  size_t host = method.size();
  size_t end = hostEnd(raw, host);
  if (end == host) return "no host in the URL";
  const std::string url = raw.substr(std::string(form->method).size() + 1, end - std::string(form->method).size() - 1) +
                          "/gnz_media/main" + form->track;
  std::string line = std::string("/gnz_media/main") + form->track + " RTSP/1.0\r\nCSeq: ";
  if (!startsWith(raw, end, line))
    return std::string("the ") + form->method + " request line differs from \"" + method + "<host>" + line + "\"";
  size_t pos = end + line.size();
  size_t digits = pos;
  while (digits < raw.size() && std::isdigit(static_cast<unsigned char>(raw[digits]))) ++digits;
  // At most nine digits, so the value stays within uint32_t.
  if (digits == pos || digits - pos > 9) return std::string("the ") + form->method + " request has no CSeq number";
  const auto cseq = static_cast<uint32_t>(std::strtoul(raw.substr(pos, digits - pos).c_str(), nullptr, 10));
  // Fixed CSeqs 1 to 4 apply until wire.challenged is set; after that, and for keep-alives, any
  // CSeq above the last accepted one passes, e.g. with lastCSeq 4 a keep-alive with CSeq 5 passes
  // and one with 4 fails.
  const bool free = form->cseq == 0 || wire.challenged;
  if (free ? cseq <= wire.lastCSeq : cseq != form->cseq) {
    return std::string("the ") + form->method + " request has CSeq " + std::to_string(cseq) +
           (free ? ", not above " + std::to_string(wire.lastCSeq) : ", not " + std::to_string(form->cseq));
  }
  pos = digits;
  std::string rest = std::string("\r\n") + form->headers;
  if (!startsWith(raw, pos, rest))
    return std::string("the ") + form->method + " request's headers differ from \"" + rest + "\"";
  pos += rest.size();
  if (form->session) {
    std::string sessionLine = "Session: " + sessionId + "\r\n";
    // An empty sessionId fails even when the request carries "Session: \r\n".
    if (sessionId.empty() || !startsWith(raw, pos, sessionLine))
      return std::string("the ") + form->method + " request does not carry \"Session: " + sessionId + "\"";
    pos += sessionLine.size();
  }
  std::string why = checkAuthorizationTail(raw, pos, url);
  if (!why.empty()) return std::string(form->method) + ": " + why;
  // The wire state moves only here, after every check has passed.
  wire.step = next;
  wire.lastCSeq = cseq;
  return {};
}

}  // namespace camsim

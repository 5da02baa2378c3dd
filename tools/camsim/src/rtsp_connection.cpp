/*
 * Serves one RTSP client of a simulated camera over its TCP connection and, once the client plays,
 * streams the camera's clip and a tone as interleaved RTP on the same socket. onData cuts complete
 * requests out of the input buffer for handle, which checks the wire form unless the fleet is
 * lenient, applies the camera's faults, logs in with Basic or Digest and dispatches to describe,
 * setup and play. After PLAY, sendDue, run again from the loop's Stream timer, sends every video
 * frame and audio packet that has come due and arms the next timer. A SETUP of track0 must precede
 * PLAY, and the session id made by the first SETUP must come with later requests.
 */
#include "rtsp_connection.h"

#include "io_loop.h"
#include "message_text.h"
#include "rtsp_protocol.h"
#include "shared.h"
#include "wire_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace camsim {

namespace {

constexpr int64_t kAudioPacketNs = 20'000'000;  // 160 samples at 8 kHz
// One mu-law byte per sample, so a packet is 160 bytes and the audio timestamp advances by 160.
constexpr size_t kAudioPacketBytes = 160;
constexpr int64_t kResyncNs = 1'000'000'000;    // further behind than this: skip, don't burst
// 2 MiB plus 8 KiB: the size of the unit the RtspOversize fault sends in place of a picture.
constexpr size_t kOversizeBytes = (2u << 20) + 8192;
// The level reported while motion is on; the header extension carries 0 to 15.
constexpr uint8_t kMotionLevel = 8;

// What encoders put before the slices: an access unit delimiter (primary
// picture type 7: any slice type) and an SEI of unregistered user data (a
// 16-byte UUID and the text "camsim"), as encoders that sign their stream send.
const std::vector<uint8_t> kDelimiter = {0x09, 0xF0};
const std::vector<uint8_t> kSei = {0x06, 0x05, 0x16, 0x5A, 0x3C, 0x96, 0x1E, 0x7B, 0x42, 0x4D, 0x11, 0x9C, 0xA8,
                                   0x2E, 0x61, 0x70, 0xD3, 0x58, 0x0F, 'c',  'a',  'm',  's',  'i',  'm',  0x80};

// Sent in reply to OPTIONS and with the 501 for an unknown method.
const char kPublic[] =
    "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n";

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string withoutSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Eight upper-case hex digits, used for session ids and the ssrc in the Transport header.
std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

RtspConnection::RtspConnection(IoLoop& loop, CameraState& cam, int fd, uint64_t id)
    : Connection(loop, cam, fd, id) {
  // Frame interval in nanoseconds; 25 fps gives 40,000,000.
  frameNs_ = std::llround(1e9 / loop.shared().fps);
}

bool RtspConnection::trickle() const { return cam_.faultSet().has(Fault::RtspSplit); }

// Takes as many complete messages from in_ as are there and returns at the first incomplete one,
// which waits for more data.
void RtspConnection::onData(int64_t now) {
  while (!closed()) {
    if (stalled_) {
      // After a stall fault the connection drops all input without answering until it is closed.
      in_.clear();
      return;
    }
    if (in_.empty()) return;
    if (in_[0] == '$') {  // the client's own interleaved data (RTCP): skipped
      if (in_.size() < 4) return;
      // An interleaved frame is 4 header bytes then len bytes, so "$", 1, 0x00, 0x34 skips 56
      // bytes; it counts as client activity for the session time-out.
      size_t len = (static_cast<uint8_t>(in_[2]) << 8) | static_cast<uint8_t>(in_[3]);
      if (in_.size() < 4 + len) return;
      in_.erase(0, 4 + len);
      lastClientNs_ = now;
      continue;
    }
    size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    std::string head = in_.substr(0, end + 4);
    // A missing Content-Length gives 0; one above inputLimit closes the connection instead of
    // waiting for a body that size.
    size_t bodyLen = std::strtoul(headerValue(head, "Content-Length").c_str(), nullptr, 10);
    if (bodyLen > inputLimit()) {
      close();
      return;
    }
    if (in_.size() < end + 4 + bodyLen) return;
    std::string raw = in_.substr(0, end + 4 + bodyLen);
    in_.erase(0, end + 4 + bodyLen);
    handle(head, raw, now);
  }
}

void RtspConnection::reply(int status, const std::string& cseq, const std::string& headers,
                           const std::string& body) {
  std::string r = "RTSP/1.0 " + std::to_string(status) + " " + rtspReason(status) + "\r\n";
  if (!cseq.empty()) r += "CSeq: " + cseq + "\r\n";
  r += "Server: camsim\r\n";
  // The Basic challenge is added here only when Digest is off; a Digest challenge comes in through
  // headers.
  if (status == 401 && cam_.rules.digest == DigestMode::off) r += "WWW-Authenticate: Basic realm=\"camsim\"\r\n";
  r += headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  append(r);
}

void RtspConnection::handle(const std::string& head, const std::string& raw, int64_t now) {
  Fleet::Shared& shared = loop_.shared();
  // The raw request, body included, goes to the camera's RTSP log before any check.
  shared.record(cam_.rtspLog, raw);

  RequestHead line;
  std::string cseq = headerValue(head, "CSeq");
  lastClientNs_ = now;
  // Any request while streaming counts as a keep-alive.
  if (streaming_) cam_.keepAlives.fetch_add(1, std::memory_order_relaxed);
  // Snapshot of the wire state, which the form check advances, so a refused login can put it back.
  const RtspWire before = wire_;
  if (!shared.options.lenient) {
    // A non-empty reason means the request differs from the family's form; it is counted, answered
    // 400 and handled no further.
    std::string why = checkRtspRequest(raw, wire_, sessionId_);
    if (!why.empty()) {
      countRejection(shared, cam_, true, why, raw);
      reply(400, cseq, "");
      flush(now);
      return;
    }
  }
  FaultSet faults = cam_.faultSet();
  if (!parseRequestLine(head, line)) {
    reply(400, cseq, "");
  } else if (faults.has(Fault::RtspUnauthorized)) {
    reply(401, cseq, "");
  } else if (!loggedIn(head, line, cseq)) {
    // The request is to come again with the answer: the wire stays where it was.
    const bool challenged = wire_.challenged;
    wire_ = before;
    wire_.challenged = challenged;
  } else if (line.method == "OPTIONS") {
    reply(200, cseq, kPublic);
  } else if (line.method == "DESCRIBE") {
    if (faults.has(Fault::RtspStallDescribe)) {
      // A stall fault leaves the request unanswered and skips the flush; onData drops everything
      // that follows.
      stalled_ = true;
      return;
    }
    describe(line.target, cseq);
  } else if (line.method == "SETUP") {
    if (faults.has(Fault::RtspStallSetup)) {
      stalled_ = true;
      return;
    }
    setup(head, line.target, cseq);
  } else if (line.method == "PLAY") {
    if (faults.has(Fault::RtspStallPlay)) {
      stalled_ = true;
      return;
    }
    play(head, line.target, cseq, now);
    return;  // play() flushes after it has started the stream
  } else if (line.method == "GET_PARAMETER" || line.method == "SET_PARAMETER" ||
             line.method == "PAUSE" || line.method == "TEARDOWN") {
    // Before any SETUP there is no session, so these methods are answered 200 without a Session
    // header.
    if (!sessionId_.empty() && !sessionMatches(head)) {
      reply(454, cseq, "");
    } else {
      // PAUSE only stops sending; a later PLAY restarts the clip from its first unit through
      // startStreaming.
      if (line.method == "PAUSE" || line.method == "TEARDOWN") streaming_ = false;
      reply(200, cseq, sessionId_.empty() ? "" : "Session: " + sessionId_ + "\r\n");
      if (line.method == "TEARDOWN") {
        // The 200 is queued before the close, so the client still receives it.
        closeAfterFlush(now);
        return;
      }
    }
  } else {
    reply(501, cseq, kPublic);
  }
  flush(now);
}

bool RtspConnection::loggedIn(const std::string& head, const RequestHead& line, const std::string& cseq) {
  Fleet::Shared& shared = loop_.shared();
  const DigestMode mode = cam_.rules.digest;
  // In Basic mode OPTIONS needs no credentials; in Digest mode every method does.
  if (mode == DigestMode::off) {
    if (line.method == "OPTIONS" || basicAuthorized(head, shared.credentials)) return true;
    reply(401, cseq, "");
    return false;
  }
  const std::string authorization = headerValue(head, "Authorization");
  // The scheme must start "Digest " in exactly this case; any other Authorization counts as
  // unanswered and gets a fresh challenge.
  const bool answered = authorization.compare(0, 7, "Digest ") == 0;
  bool stale = false;
  if (answered && digest_.check(mode, cam_.rules.staleEvery, authorization, line.method, line.target,
                                shared.options.username, shared.options.password, stale)) {
    return true;
  }
  // A stale nonce is not counted as a refusal; the challenge then says stale so the client retries
  // with the new nonce.
  if (answered && !stale) cam_.digestRefusals.fetch_add(1, std::memory_order_relaxed);
  // Marks the wire state as challenged, which handle keeps when it restores the rest.
  wire_.challenged = true;
  reply(401, cseq, digest_.challengeHeader(mode, stale, !answered));
  return false;
}

void RtspConnection::describe(const std::string& url, const std::string& cseq) {
  Fleet::Shared& shared = loop_.shared();
  bool audio;
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    // The setup map is shared with other threads, hence the lock; audio is offered only when
    // audioon is "yes".
    audio = cam_.setup["audio.setup"]["audioon"] == "yes";
  }
  // The SDP carries the parameter sets unless the no-sdp-sets framing is on.
  std::string sdp = buildSdp(*cam_.clip, audio, shared.fps, loop_.random(), !cam_.framing.noSdpSets);
  reply(200, cseq,
        "Content-Type: application/sdp\r\nContent-Base: " + withoutSlash(url) + "/\r\n", sdp);
}

bool RtspConnection::sessionMatches(const std::string& head) const {
  std::string value = headerValue(head, "Session");
  // Compares the id before any ';', so "1A2B3C4D;timeout=60" matches session "1A2B3C4D".
  return value.substr(0, value.find(';')) == sessionId_;
}

void RtspConnection::setup(const std::string& head, const std::string& url, const std::string& cseq) {
  Fleet::Shared& shared = loop_.shared();
  bool found = false;
  headerValue(head, "Session", &found);
  // A Session header on the first SETUP, or one naming another session, is refused with 454.
  if (found && (sessionId_.empty() || !sessionMatches(head))) {
    reply(454, cseq, "");
    return;
  }
  std::string target = withoutSlash(url);
  bool video = endsWith(target, "/track0");
  bool audio = endsWith(target, "/track1");
  // track1 exists only while the camera's audio is on; otherwise it gets 404 like any unknown
  // name.
  if (audio) {
    std::lock_guard<std::mutex> lock(shared.mu);
    audio = cam_.setup["audio.setup"]["audioon"] == "yes";
  }
  if (!video && !audio) {
    reply(404, cseq, "");
    return;
  }
  TransportSpec transport = parseTransport(headerValue(head, "Transport"));
  // Only interleaved TCP transport is served; anything else gets 461.
  if (!transport.tcp) {
    reply(461, cseq, "");
    return;
  }
  RtpStream& stream = video ? video_ : audio_;
  // Channels the client asked for are kept; otherwise video gets 0-1 and audio 2-3.
  stream.channel = static_cast<uint8_t>(transport.rtpChannel >= 0 ? transport.rtpChannel : (video ? 0 : 2));
  int rtcp = transport.rtpChannel >= 0 ? transport.rtcpChannel : stream.channel + 1;
  stream.payloadType = video ? 96 : 0;
  stream.ssrc = loop_.random() | 1u;  // never 0
  // Random first sequence number, later reported in RTP-Info.
  stream.sequence = static_cast<uint16_t>(loop_.random());
  if (video) {
    // The framing options shape only the video stream; audio keeps the defaults.
    stream.marker = !cam_.framing.noMarker;
    stream.csrcs = cam_.framing.csrcs ? 2 : 0;
    stream.padding = cam_.framing.padding;
  }
  (video ? videoSetUp_ : audioSetUp_) = true;
  // Made by the first successful SETUP and kept for the life of the connection.
  if (sessionId_.empty()) sessionId_ = hex8(loop_.random() | 0x10000000u);

  reply(200, cseq,
        "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(stream.channel) + "-" +
            std::to_string(rtcp) + ";ssrc=" + hex8(stream.ssrc) + "\r\nSession: " + sessionId_ +
            ";timeout=" + std::to_string(cam_.rules.sessionTimeoutS > 0 ? cam_.rules.sessionTimeoutS : 60) + "\r\n");
}

void RtspConnection::play(const std::string& head, const std::string& url, const std::string& cseq,
                          int64_t now) {
  // 454 for a missing or wrong session, 455 when video was never set up (audio alone cannot play),
  // and a plain 200 when already streaming.
  if (sessionId_.empty() || !sessionMatches(head)) {
    reply(454, cseq, "");
  } else if (!videoSetUp_) {
    reply(455, cseq, "");
  } else if (streaming_) {
    reply(200, cseq, "Session: " + sessionId_ + "\r\n");
  } else {
    // Fresh random RTP timestamp bases on every start; RTP-Info reports them with the next
    // sequence numbers.
    videoTimestampBase_ = loop_.random();
    audioTimestamp_ = loop_.random();
    std::string base = withoutSlash(url);
    std::string info = "RTP-Info: url=" + base + "/track0;seq=" + std::to_string(video_.sequence) +
                       ";rtptime=" + std::to_string(videoTimestampBase_);
    if (audioSetUp_)
      info += ",url=" + base + "/track1;seq=" + std::to_string(audio_.sequence) +
              ";rtptime=" + std::to_string(audioTimestamp_);
    reply(200, cseq, "Session: " + sessionId_ + "\r\nRange: npt=0.000-\r\n" + info + "\r\n");
    // The session is counted even when the RtspStallStream fault keeps the stream from starting.
    cam_.rtspSessions.fetch_add(1, std::memory_order_relaxed);
    if (!cam_.faultSet().has(Fault::RtspStallStream)) {
      startStreaming(now);
      return;  // sendDue has flushed the reply together with the first frame
    }
  }
  flush(now);
}

// Restarts the clip at its first unit and makes the first video and audio due now, so sendDue
// sends them at once together with the PLAY reply.
void RtspConnection::startStreaming(int64_t now) {
  streaming_ = true;
  clipPosition_ = 0;
  frames_ = 0;
  needKey_ = false;
  resized_ = newSetsDue_ = false;
  nextVideo_ = now;
  nextAudio_ = now;
  lastClientNs_ = now;
  // The first server request comes one period after PLAY.
  nextServerRequest_ = now + static_cast<int64_t>(cam_.rules.serverRequestMs) * 1'000'000;
  sendDue(now);
}

void RtspConnection::timer(TimerKind kind, int64_t now) {
  if (kind != TimerKind::Stream) {
    Connection::timer(kind, now);
    return;
  }
  // armTimer can leave older entries queued; only the entry at or after timerDue_ acts.
  if (now < timerDue_) return;  // an earlier, superseded entry
  // Reset so that sendDue below arms the next timer.
  timerDue_ = INT64_MAX;
  sendDue(now);
}

void RtspConnection::sendDue(int64_t now) {
  // During a drain no new media is produced, but output already queued still goes out.
  if (!streaming_ || closed() || loop_.shared().draining.load(std::memory_order_relaxed)) return;
  const CameraRules& rules = cam_.rules;
  // With a 10 s time-out, a client that sent no request and no interleaved data for over 10 s is
  // closed at the next due send.
  if (rules.sessionTimeoutS > 0 && now - lastClientNs_ > static_cast<int64_t>(rules.sessionTimeoutS) * 1'000'000'000) {
    // As a camera does: a session that said nothing for its time-out is over.
    cam_.sessionTimeouts.fetch_add(1, std::memory_order_relaxed);
    streaming_ = false;
    close();
    return;
  }
  if (rules.serverRequestMs > 0 && now >= nextServerRequest_) {
    nextServerRequest_ = now + static_cast<int64_t>(rules.serverRequestMs) * 1'000'000;
    const std::string body = "camsim: ping\r\n";
    // The camera's own request, with its CSeq counted from 1 on this connection.
    append("SET_PARAMETER rtsp://127.0.0.1/gnz_media/main RTSP/1.0\r\nCSeq: " + std::to_string(++serverCSeq_) +
           "\r\nSession: " + sessionId_ + "\r\nContent-Type: text/parameters\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // More than 1 s behind restarts the schedule at now; a smaller lag is caught up frame by frame,
  // at 25 fps up to 25 frames in one call.
  if (now - nextVideo_ > kResyncNs) nextVideo_ = now;
  while (streaming_ && !closed() && nextVideo_ <= now) {
    sendVideo(now);
    nextVideo_ += frameNs_;
  }
  if (audioSetUp_) {
    if (now - nextAudio_ > kResyncNs) nextAudio_ = now;
    while (streaming_ && !closed() && nextAudio_ <= now) {
      sendAudio();
      nextAudio_ += kAudioPacketNs;
    }
  }
  flush(now);
  if (closed() || !streaming_) return;
  // The earlier of the next video and audio times; the timer is armed only if that is sooner than
  // the one already pending.
  int64_t due = audioSetUp_ && nextAudio_ < nextVideo_ ? nextAudio_ : nextVideo_;
  if (due < timerDue_) {
    timerDue_ = due;
    loop_.armTimer(id(), due, TimerKind::Stream);
  }
}

// Each fault fires at most once per connection and only after faultAfterUnits units went out: with
// 10, on the 11th unit.
bool RtspConnection::faultFires(FaultSet faults, Fault f) {
  uint32_t bit = 1u << static_cast<uint32_t>(f);
  if (!faults.has(f) || (firedFaults_ & bit) || unitsSent_ < loop_.shared().options.faultAfterUnits)
    return false;
  firedFaults_ |= bit;
  return true;
}

CameraEvents RtspConnection::eventsAt(int64_t now) const {
  const Fleet::Shared& shared = loop_.shared();
  const FleetOptions& o = shared.options;
  // Time counts from the fleet's epoch, so every camera shows motion and alarm in step.
  int64_t ms = (now - shared.epochNs) / 1'000'000;
  CameraEvents e;
  // Motion is on for the first motionOnMs of each period.
  if (o.motionPeriodMs > 0 && ms % o.motionPeriodMs < o.motionOnMs) e.motionLevel = kMotionLevel;
  // The alarm is off in even periods and on in odd ones: with 7000 ms it is on from 7 s to 14 s.
  if (o.alarmPeriodMs > 0) e.alarmInput = (ms / o.alarmPeriodMs) % 2 == 1;
  return e;
}

void RtspConnection::sendVideo(int64_t now) {
  Fleet::Shared& shared = loop_.shared();
  const Framing& framing = cam_.framing;
  // The operator changes the picture size: from the first clip's second key
  // frame on the camera streams the second clip.
  if (framing.sizeChange && !resized_ && unitsSent_ > 0 && cam_.clip->units[clipPosition_].idr) {
    resized_ = newSetsDue_ = true;
    clipPosition_ = 0;
  }
  const Clip& clip = resized_ ? shared.secondClip : *cam_.clip;
  const size_t index = clipPosition_;
  const ClipUnit& unit = clip.units[index];
  clipPosition_ = (clipPosition_ + 1) % clip.units.size();
  // 90 kHz clock from the frame count, so skipped frames still advance time: frame 3 at 25 fps is
  // 10,800 after the base.
  auto timestamp = videoTimestampBase_ + static_cast<uint32_t>(
                                             std::llround(static_cast<double>(frames_) * 90000.0 / shared.fps));
  ++frames_;

  // A reader that has fallen behind loses frames, and the stream resumes at a
  // key frame so that it still decodes.
  if (pending() > shared.options.maxBacklogBytes || (needKey_ && !unit.idr)) {
    needKey_ = true;
    cam_.skippedFrames.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  needKey_ = false;

  // One-time faults are decided before the unit goes out, so that they hit
  // the unit that follows faultAfterUnits complete ones.
  FaultSet faults = cam_.faultSet();
  // Each call can mark its fault as fired, so all four are evaluated on every unit sent.
  const bool gap = faultFires(faults, Fault::RtspSequenceGap);
  const bool oversize = faultFires(faults, Fault::RtspOversize);
  const bool badMagic = faultFires(faults, Fault::RtspBadMagic);
  const bool cut = faultFires(faults, Fault::RtspCloseMidFrame);

  std::vector<uint8_t>& out = output();
  const size_t start = out.size();
  const uint8_t* nal = clip.unitData(index);
  size_t size = unit.size;
  const std::vector<size_t>* slices = &unit.slices;
  std::vector<size_t> oversizeSlices;
  // Skipping one sequence number leaves a gap before this picture.
  if (gap) ++video_.sequence;
  if (oversize) {
    // Built once in the shared state and reused by every later oversize fault; it is one non-IDR
    // slice.
    if (shared.oversize.empty()) {
      shared.oversize.resize(kOversizeBytes);
      shared.oversize[0] = 0x41;  // non-IDR slice, nal_ref_idc 2
      for (size_t i = 1; i < kOversizeBytes; ++i) shared.oversize[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    nal = shared.oversize.data();
    size = shared.oversize.size();
    oversizeSlices.assign(1, size);
    slices = &oversizeSlices;
  }
  // What goes before the slices, in the order such encoders send it; the
  // family's framing sends nothing there (its sets are in the SDP only).
  const bool key = unit.idr && !oversize;
  std::vector<const std::vector<uint8_t>*> leading;
  if (framing.delimiters) leading.push_back(&kDelimiter);
  if (key && framing.seiFirst) leading.push_back(&kSei);
  // Parameter sets go in-band on every key frame under single-nal and stap-a; under fu-a only once
  // after the size change.
  if (key && (cam_.packetization != Packetization::fuA || newSetsDue_)) {
    leading.push_back(&clip.sps);
    leading.push_back(&clip.pps);
    newSetsDue_ = false;
  }
  appendPicture(out, video_, timestamp, nal, *slices, leading, eventsAt(now), cam_.packetization);
  // Overwrites the '$' of this picture's first interleaved frame.
  if (badMagic) out[start] = '#';
  ++unitsSent_;
  cam_.accessUnits.fetch_add(1, std::memory_order_relaxed);
  // Counts the NAL bytes of the unit, not the packet bytes.
  cam_.videoBytes.fetch_add(size, std::memory_order_relaxed);
  if (cut) {
    // Keeps half of the picture's first interleaved frame and drops the rest, so a 1424-byte frame
    // is cut to 712, then closes once that is flushed.
    size_t frame = 4 + ((static_cast<size_t>(out[start + 2]) << 8) | out[start + 3]);
    out.resize(start + frame / 2);
    streaming_ = false;
    closeAfterFlush(now);
  }
}

void RtspConnection::sendAudio() {
  Fleet::Shared& shared = loop_.shared();
  // Under backlog the audio packet is dropped; the timestamp and tone position then stay where
  // they are.
  if (pending() > shared.options.maxBacklogBytes) return;
  appendPacket(output(), audio_, audioTimestamp_, shared.tone.data() + tonePosition_, kAudioPacketBytes);
  audioTimestamp_ += kAudioPacketBytes;
  // The tone loops back to its start.
  tonePosition_ = (tonePosition_ + kAudioPacketBytes) % shared.tone.size();
  cam_.audioPackets.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace camsim

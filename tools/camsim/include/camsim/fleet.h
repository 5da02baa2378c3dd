// A fleet of simulated network cameras on 127.0.0.1.
//
// Every camera has an HTTP/1.0 CGI control endpoint ("/cgi-bin/action.fcgi?gnz_api=...")
// and an RTSP/1.0 server that streams an H.264 clip (and a PCMU tone) as RTP
// interleaved in the RTSP connection. All cameras run on one background I/O thread.
#pragma once

#include "camsim/clip.h"
#include "camsim/faults.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

// section -> key -> value, all text. "video.codec", "event.alarm_port", ...
using Setup = std::map<std::string, std::map<std::string, std::string>>;

struct FaultRule {
  Fault fault;
  int camera = -1;  // the camera's index (number - 1); -1: every camera
};

// How a camera puts its pictures into RTP packets. Every slice of a picture is
// its own NAL unit; the marker is on the picture's last packet.
enum class Packetization : uint8_t {
  fuA,        // "fu-a": every slice as FU-A fragments, parameter sets only in the SDP (the family's framing)
  singleNal,  // "single-nal": a slice that fits one packet as a single NAL unit packet, larger ones as
              // FU-A; SPS and PPS in-band before every IDR picture, each in a packet of its own
  stapA,      // "stap-a": as single-nal, with SPS and PPS together in one STAP-A packet
};

// The packetization named `name` ("fu-a", "single-nal", "stap-a"); false for another name.
bool parsePacketization(const std::string& name, Packetization& out);
const char* packetizationName(Packetization packetization);

// What a camera's encoder and RTP sender add to the family's framing, as real
// encoders do; all off (the default) is the family's framing. Each has a
// name for the command line.
struct Framing {
  bool delimiters = false;  // "aud": an access unit delimiter (type 9) begins every picture
  bool seiFirst = false;    // "sei": an SEI (user data) begins every key frame, before its SPS
  bool noMarker = false;    // "no-marker": the marker bit is never set; a new timestamp is all that ends a picture
  bool padding = false;     // "padding": every video packet is padded (RTP P bit) to a whole number of 32-bit words
                            // plus one to four bytes
  bool csrcs = false;       // "csrc": every video packet carries two CSRC entries before its header extension
  bool noSdpSets = false;   // "no-sdp-sets": the SDP carries no sprop-parameter-sets
  bool sizeChange = false;  // "size-change": at the clip's second key frame the camera changes to
                            // FleetOptions::secondClip (another picture size), whose SPS and PPS go in-band
                            // once, in front of its first IDR picture; the SDP keeps the first clip's sets

  bool family() const {
    return !delimiters && !seiFirst && !noMarker && !padding && !csrcs && !noSdpSets && !sizeChange;
  }
};

// A framing from names joined by "+" ("aud+sei", "padding"); "family" is the
// framing with nothing added. False for an unknown name.
bool parseFraming(const std::string& text, Framing& out);
// The names of a framing joined by "+", "family" when nothing is added.
std::string framingName(const Framing& framing);

// How a camera logs clients in: Basic (the family's way) or Digest only.
enum class DigestMode : uint8_t {
  off,          // "basic": Basic only
  md5,          // "md5": Digest, MD5, qop=auth
  md5NoQop,     // "md5-noqop": Digest, MD5, the form without qop
  sha256,       // "sha256": Digest, SHA-256, qop=auth
  sha256NoQop,  // "sha256-noqop": Digest, SHA-256, without qop
};
bool parseDigestMode(const std::string& name, DigestMode& out);

// Behaviour of one camera (or of every camera) beyond the family's own.
struct CameraRules {
  int camera = -1;            // the camera's index (number - 1); -1: every camera
  int sessionTimeoutS = 0;    // > 0: SETUP announces "timeout=N" and a playing session that sends no
                              // request and no RTCP for that long is ended; 0: "timeout=60", not enforced
  DigestMode digest = DigestMode::off;  // Digest-only login on the CGI and RTSP endpoints
  int staleEvery = 0;         // with Digest: every N-th right answer is refused as stale with a new nonce
  int serverRequestMs = 0;    // > 0: while playing, a SET_PARAMETER request (with a body) goes to the
                              // client between the frames every this many ms
};

// The rules for camera `index`: the fleet-wide rule, then the camera's own
// (a field the camera's own rule sets wins).
CameraRules rulesFor(const std::vector<CameraRules>& rules, int index);

// The credentials a camera expects unless told otherwise (the cameras' factory defaults).
std::string defaultUsername();
std::string defaultPassword();

struct FleetOptions {
  int cameras = 1;
  std::string clipPath;            // Annex B H.264 file; "{n}" in it stands for the camera number
                                   // (index + 1), giving each camera its own clip
  double fps = 0;                  // frames per second of the stream; 0 = 25
  bool audio = true;               // initial audio.setup audioon ("yes"/"no")
  std::string username = defaultUsername();  // credentials every camera expects
  std::string password = defaultPassword();
  std::string model = "ZN-C2M";    // system.info hwver
  // Motion is reported active for motionOnMs out of every motionPeriodMs; the
  // alarm input toggles every alarmPeriodMs. A period of 0 keeps the value at 0.
  int motionPeriodMs = 5000;
  int motionOnMs = 2000;
  int alarmPeriodMs = 7000;
  std::vector<FaultRule> faults;   // initial fault switches
  uint32_t faultAfterUnits = 10;   // access units before a "once" fault fires
  Setup setupOverrides;            // applied over every camera's default setup
  // A stream whose connection holds more unsent bytes than this skips frames
  // (and then waits for the next key frame) instead of queueing without bound.
  size_t maxBacklogBytes = 4u << 20;
  // false: every CGI and RTSP request must have exactly the form a camera of
  // this family accepts; one that differs is answered 400 and counted (see
  // CameraCounters). true: any usable form is answered, as general-purpose
  // clients (FFmpeg, GStreamer) need.
  bool lenient = false;
  // Camera i packetizes its video as packetizations[i % size]; empty: every
  // camera as Packetization::fuA.
  std::vector<Packetization> packetizations;
  // Camera i frames its video as framings[i % size]; empty: every camera in
  // the family's framing.
  std::vector<Framing> framings;
  // The clip a camera with Framing::sizeChange changes to (another picture
  // size than clipPath's); needed only by such a camera.
  std::string secondClipPath;

  // Per-camera behaviour; see CameraRules.
  std::vector<CameraRules> rules;
};

struct CameraCounters {
  uint64_t cgiRequests = 0;    // complete CGI requests received
  uint64_t rtspSessions = 0;   // PLAY requests answered (streams started)
  uint64_t accessUnits = 0;    // video access units sent
  uint64_t videoBytes = 0;     // bytes of those units' NAL units, without RTP framing
  uint64_t audioPackets = 0;   // audio RTP packets sent
  uint64_t autofocus = 0;      // "set_setup.video.af&af_cmd=oneshot" commands
  uint64_t skippedFrames = 0;  // frames not sent because the client fell behind
  std::vector<std::string> outOper;  // every out_oper value written, in order
  uint64_t badCgiRequests = 0;   // CGI requests refused for their form (strict fleets only)
  uint64_t badRtspRequests = 0;  // RTSP requests refused for their form or order
  uint64_t sessionTimeouts = 0;  // playing sessions ended for silence (sessionTimeoutS)
  uint64_t keepAlives = 0;       // requests received on a playing session
  uint64_t digestRefusals = 0;   // 401s sent to a Digest answer that was wrong (not stale)
  std::vector<std::string> rejections;  // why, with the request, the first 64 of them
};

// Requests refused for their form by every strict fleet of this process so
// far, and a description of the most recent one ("" when none). A test
// program checks these after each test.
uint64_t rejectedRequests();
std::string lastRejection();

class Fleet {
 public:
  explicit Fleet(FleetOptions options);
  ~Fleet();  // stops
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Loads the clip, binds two listeners per camera on 127.0.0.1 port 0 and
  // starts the I/O thread. Returns false with lastError() set on failure (and
  // then holds nothing open). Raises the soft open-file limit when the fleet
  // needs more descriptors than it allows. Call once.
  bool start();
  // Ends the I/O thread and closes every socket. Bounded; safe to call twice.
  void stop();
  // Any thread: from now on no stream produces media; output already queued
  // is still sent. Lets a benchmark stop the sender first and compare what
  // was sent with what arrived.
  void drain();
  const std::string& lastError() const { return error_; }

  int cameras() const;
  uint16_t httpPort(int camera) const;
  uint16_t rtspPort(int camera) const;
  const Clip& clip() const;
  const FleetOptions& options() const { return options_; }

  // One line per camera, "<number> <httpPort> <rtspPort>\n" with the camera's
  // number (index + 1, as a host numbers its cameras); the file appears
  // complete (written as PATH.tmp, then renamed). False on I/O error.
  bool writePortsFile(const std::string& path) const;

  // Observation; every call may be made from any thread and returns a copy.
  // Request texts are kept in arrival order, the most recent 4096 per camera.
  std::vector<std::string> cgiRequests(int camera) const;
  std::vector<std::string> rtspRequests(int camera) const;
  Setup setup(int camera) const;
  std::string setupValue(int camera, const std::string& section, const std::string& key) const;
  CameraCounters counters(int camera) const;

  // Changes a camera's state from any thread; takes effect for the next request
  // (setup) or at once (faults; a refuse fault closes or reopens the listener
  // on the same port).
  void setSetupValue(int camera, const std::string& section, const std::string& key,
                     const std::string& value);
  void setFaults(int camera, FaultSet faults);
  FaultSet faults(int camera) const;

  struct Shared;  // state of the I/O thread and the observers; internal

 private:
  FleetOptions options_;
  std::string error_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace camsim

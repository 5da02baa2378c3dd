// The RTSP server of a camera: answers OPTIONS, DESCRIBE, SETUP, PLAY and the
// usual keep-alive requests on one connection and, after PLAY, streams the clip
// as RTP interleaved in that connection, paced by the loop's timer queue.
#pragma once

#include "camsim/faults.h"
#include "connection.h"
#include "digest_server.h"
#include "message_text.h"
#include "rtsp_protocol.h"
#include "rtp_packetizer.h"
#include "wire_check.h"

#include <cstdint>
#include <string>

namespace camsim {

class RtspConnection : public Connection {
 public:
  RtspConnection(IoLoop& loop, CameraState& cam, int fd, uint64_t id);
  void timer(TimerKind kind, int64_t now) override;

 protected:
  void onData(int64_t now) override;
  size_t inputLimit() const override { return 64 * 1024; }
  bool trickle() const override;

 private:
  void handle(const std::string& head, const std::string& raw, int64_t now);
  void reply(int status, const std::string& cseq, const std::string& headers,
             const std::string& body = std::string());
  void describe(const std::string& url, const std::string& cseq);
  void setup(const std::string& head, const std::string& url, const std::string& cseq);
  void play(const std::string& head, const std::string& url, const std::string& cseq, int64_t now);
  bool sessionMatches(const std::string& head) const;

  void startStreaming(int64_t now);
  void sendDue(int64_t now);
  void sendVideo(int64_t now);
  void sendAudio();
  bool faultFires(FaultSet faults, Fault f);
  CameraEvents eventsAt(int64_t now) const;

  // False with a 401 (and its challenge) appended when the request does not
  // carry the login the camera takes.
  bool loggedIn(const std::string& head, const RequestHead& line, const std::string& cseq);

  RtspWire wire_;             // the request a strict fleet expects next
  DigestServer digest_;       // this connection's Digest login (Digest-only cameras)
  int64_t lastClientNs_ = 0;  // last request or RTCP packet of the client
  int64_t nextServerRequest_ = 0;  // when the next SET_PARAMETER between frames is due
  uint32_t serverCSeq_ = 0;   // CSeq of the server's own requests
  bool stalled_ = false;      // a stall fault hit: nothing is answered any more
  std::string sessionId_;     // empty until the first SETUP
  bool videoSetUp_ = false;
  bool audioSetUp_ = false;
  RtpStream video_;
  RtpStream audio_;
  uint32_t videoTimestampBase_ = 0;
  uint32_t audioTimestamp_ = 0;

  bool streaming_ = false;    // PLAY answered and media flowing
  size_t clipPosition_ = 0;   // next clip unit
  uint64_t frames_ = 0;       // frame slots since PLAY (sent or skipped); drives timestamps
  uint64_t unitsSent_ = 0;    // access units sent on this connection
  size_t tonePosition_ = 0;   // next audio byte of the tone
  bool needKey_ = false;      // frames were skipped; resume at the next IDR
  bool resized_ = false;      // Framing::sizeChange: the camera streams the second clip now
  bool newSetsDue_ = false;   // and its SPS and PPS go in-band before the next IDR picture sent
  uint32_t firedFaults_ = 0;  // "once" faults that already fired here
  int64_t frameNs_ = 40'000'000;
  int64_t nextVideo_ = 0;     // monotonic ns at which the next frame is due
  int64_t nextAudio_ = 0;
  int64_t timerDue_ = INT64_MAX;  // due time of the earliest Stream timer armed
};

}  // namespace camsim

// One camera's RTSP session over TCP: DESCRIBE, SETUP of track0, SETUP of
// track1 (only with audio), PLAY, one request at a time on one non-blocking
// TCP connection; after PLAY the connection carries interleaved frames, and
// an OPTIONS keep-alive goes out every half of the session's time-out (the
// "timeout" of the video SETUP's Session header). RTSP messages that arrive
// between the frames (the keep-alive's answer, a request of the server) are
// read whole and skipped. The session ends by closing the socket.
//
// Every request carries Basic credentials until the camera answers one with a
// 401 that holds a Digest challenge; that request then goes again with a
// Digest answer, and so do the later requests of the connection.
//
// Its state is written by its own operations only. The media object
// (pixelproCamera) drives it: it decides when to open and end the session and
// hands what arrives after PLAY to the depacketizer. An operation that meets
// an error logs it and returns false; the caller then ends the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <vector>

#include "platform/platform_sockets.h"
#include "support/digest_login.h"
#include "support/zeroed_buffer.h"

class rtspSession {
 public:
  static constexpr uint32_t transferBufferSize = 65536;
  // Silence while receiving after which the session is ended.
  static constexpr uint32_t receiveTimeoutMs = 10000;

  // The session time-out assumed when the video SETUP names none, and the
  // bounds put on a named one.
  static constexpr uint32_t defaultTimeoutSeconds = 60;
  static constexpr uint32_t minimumTimeoutSeconds = 5;
  static constexpr uint32_t maximumTimeoutSeconds = 86400;

  // Where the session stands: which response it waits for, or streaming.
  enum class stage { describe, videoSetup, audioSetup, play, interleaved };

  // What begins at the front of data held between interleaved frames.
  enum class messageKind {
    notMessage,  // neither a frame nor an RTSP message: the stream is broken
    incomplete,  // an RTSP message whose end has not arrived yet
    whole,       // an RTSP message of `length` bytes, body included
    tooLong,     // an RTSP message that cannot end within the transfer buffer
  };
  struct messageScan {
    messageKind kind = messageKind::notMessage;
    uint32_t length = 0;
  };

  // `name` (the camera's name in every log line) must outlive the session.
  explicit rtspSession(const std::string& name);
  rtspSession(const rtspSession&) = delete;
  rtspSession& operator=(const rtspSession&) = delete;

  // Sets the last connect attempt and last activity to `now` and opens a
  // non-blocking TCP connection to `address` at `port`. True when a socket
  // was obtained.
  bool open(const std::string& address, uint16_t port, uint32_t now);
  // Closes the socket (logging the change back to sending) and forgets the
  // session's progress; `full` also clears the connect times, so that the
  // next connect is due at once.
  void end(bool full);
  // A connect may be made at `now`: none was made since the session was
  // created or fully ended, or `interval` ms have passed since the last one.
  bool connectDue(uint32_t now, uint64_t interval) const;
  // The next connect is due at once, whatever the interval: the session that
  // ended had delivered video.
  void connectAtOnce() { connectMade_ = false; }

  // Adds the socket to the sets: write and exception sets while a request is
  // due, the read set while receiving, and the write set too while a
  // keep-alive is being sent. The socket's value, or -1.
  int32_t fillSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                      platform::socketSet* exceptSet);
  bool inSet(const platform::socketSet& set) const {
    return hasSocket() && platform::setContains(set, socket_);
  }
  // Receiving and silent for receiveTimeoutMs.
  bool timedOut(uint32_t now) const { return hasSocket() && receiving_ && now - lastActivity_ >= receiveTimeoutMs; }

  // Sends (the rest of) the request that the session's progress calls for,
  // or after PLAY the rest of the keep-alive; `withAudio` adds the SETUP of
  // track1. False when the session must end.
  bool sendPass(const std::string& address, const std::string& credentials, bool withAudio, uint32_t now);
  // After PLAY: formats the keep-alive when half the session time-out has
  // passed since the last one (or since PLAY), or at once when a Digest
  // challenge to the last one asks for it. False when the session must end.
  bool prepareKeepAlive(const std::string& address, const std::string& credentials, uint32_t now);
  // Reads what begins at `data` (not a '$') between interleaved frames.
  // `bufferFull`: nothing more can be received behind it.
  messageScan scanMessage(const uint8_t* data, uint32_t size, bool bufferFull) const;
  // Takes one whole message between frames: a keep-alive's answer is
  // checked, anything else is skipped.
  void takeMessage(const uint8_t* data, uint32_t length);
  // Receives into the transfer buffer: the number of bytes received, 0 when
  // the socket would block, -1 when the session must end.
  int receivePass();
  // Copies as much of `data` as the transfer buffer has room for (one byte
  // always stays free for a NUL); the number of bytes taken.
  uint32_t hold(const uint8_t* data, uint32_t size);
  // Counts `bytes` new bytes as held, received at `now`.
  void noteReceived(uint32_t bytes, uint32_t now);

  stage progress(bool withAudio) const;
  // The response takers of the stages before interleaved; each waits (does
  // nothing) until its response is complete. takeDescribeResponse returns
  // false when the session must end, and points `parameterSets` at the value
  // of sprop-parameter-sets (in the transfer buffer) when the SDP has one.
  bool takeDescribeResponse(const char*& parameterSets, uint32_t& parameterSetsLength);
  void takeVideoSetupResponse();
  void takeAudioSetupResponse();
  void takePlayResponse();
  // Drops the first `consumed` held bytes (without moving the rest).
  void keepUnconsumed(uint32_t consumed);
  // After PLAY, the held bytes may live in the pass's receive area for one
  // operation: lendArea moves them to its front (it holds transferBufferSize
  // bytes; nothing happens for nullptr or before PLAY), and receives and
  // parses then use it; settleHeld moves what is still held back to the
  // session's own buffer. Every operation that lends settles before it ends.
  void lendArea(uint8_t* area);
  void settleHeld();

  // --- Extra methods (for testing) ---
  // For tests, the fuzz entries and benchmarks: the states that the server's
  // responses would have left.
  void TEST_assumeDescribed() { describeDone_ = true; }
  // A request has gone out whole: the transfer buffer is empty, receiving.
  void TEST_assumeRequestSent();
  void TEST_assumePlayed(const std::string& sessionId, bool withAudio);
  // Takes over an open socket as the session's connection.
  void TEST_adoptSocket(platform::SOCKET socket) { socket_ = socket; }

  bool hasSocket() const { return socket_ != platform::INVALID_SOCKET; }
  platform::SOCKET socket() const { return socket_; }
  bool receiving() const { return receiving_; }
  // The bytes held: transferCount() of them, NUL-ended.
  const uint8_t* held() const { return receiveBuffer() + transferStart_; }
  uint32_t transferCount() const { return transferCount_; }
  uint32_t requestLength() const { return requestLength_; }
  uint32_t lastConnectAttempt() const { return lastConnectAttempt_; }
  bool describeDone() const { return describeDone_; }
  uint32_t timeoutSeconds() const { return timeoutSeconds_; }
  bool keepAlivePending() const { return !keepAlive_.empty(); }
  const digestLogin& digest() const { return digest_; }
  bool audioTrackDone() const { return audioTrackDone_; }
  bool playDone() const { return playDone_; }
  const std::string& sessionId() const { return sessionId_; }

 private:
  enum class request { formatted, noneDue, tooLong };
  request formatRequest(const std::string& address, const std::string& credentials, bool withAudio);
  // The text of one request: request line, CSeq, `headers`, the session id
  // when `withSession`, then the Authorization header (Basic, or the Digest
  // answer once a challenge is held).
  std::string requestText(const char* method, const std::string& url, uint32_t cseq, const char* headers,
                          bool withSession, const std::string& credentials);
  bool sendKeepAlive();
  // Where received bytes are held: the lent area, else the transfer buffer.
  uint8_t* receiveBuffer() const { return receiveArea_ != nullptr ? receiveArea_ : transferBuffer_; }
  // Before bytes are added: moves the held bytes to the front of the
  // transfer buffer when fewer than `wanted` bytes are left behind them.
  void makeRoom(uint32_t wanted);
  // A complete response before PLAY that is a 401 with a Digest challenge to
  // answer: `retry` once its body is held (the request is then due again),
  // `waiting` until then; `notChallenge` for every other response.
  enum class challengeStep { notChallenge, waiting, retry };
  challengeStep takeChallenge(std::string_view held, size_t headerEnd);
  // Logs a complete response whose status is not 2xx, naming `requestName`,
  // once per session (until end) and status code; the response is taken as
  // any other.
  void noteStatus(std::string_view held, const char* requestName);

  const std::string& name_;
  platform::SOCKET socket_ = platform::INVALID_SOCKET;  // the RTSP connection
  bool receiving_ = false;          // false: a request is due or being sent; true: awaiting or streaming
  // Zeroed pages: only what requests and responses write becomes resident
  // (after PLAY the frames pass through the pass's receive area).
  zeroedBuffer transferPages_;
  uint8_t* transferBuffer_;         // transferPages_' bytes: request being sent, or data received
  uint8_t* receiveArea_ = nullptr;  // the pass's receive area while lent (lendArea to settleHeld), else none
  uint32_t transferStart_ = 0;      // where the held bytes begin: bytes already taken in front of them (0 before PLAY)
  uint32_t transferCount_ = 0;      // bytes of the request sent, or bytes held
  uint32_t requestLength_ = 0;      // length of the request text being sent
  uint32_t lastConnectAttempt_ = 0; // tick of the last open
  bool connectMade_ = false;        // an open since creation or the last full end
  uint32_t lastActivity_ = 0;       // tick of the last send or non-empty receive
  bool describeDone_ = false;       // the DESCRIBE response has been taken
  bool audioTrackDone_ = false;     // the SETUP response of track1 has been taken
  bool playDone_ = false;           // the PLAY response has been taken; frames follow
  std::string sessionId_;           // from the video SETUP response
  std::vector<int> loggedStatuses_; // non-2xx status codes already logged in this session
  digestLogin digest_;              // the Digest challenge this connection answers, once one came
  uint32_t cseqShift_ = 0;          // requests sent again for a challenge: added to the stages' CSeq
  uint32_t lastCSeq_ = 0;           // CSeq of the last request formatted
  uint32_t timeoutSeconds_ = defaultTimeoutSeconds;  // the session time-out of the video SETUP
  uint32_t lastKeepAlive_ = 0;      // tick of PLAY's response, then of the last keep-alive formatted
  bool keepAliveNow_ = false;       // a challenge to the last keep-alive asks for it again at once
  std::string keepAlive_;           // the keep-alive being sent; empty when none is
  uint32_t keepAliveSent_ = 0;      // bytes of keepAlive_ sent
  uint32_t keepAliveCSeq_ = 0;      // CSeq of the last keep-alive; its answer is checked
  bool keepAliveAnswerLogged_ = false;  // an odd keep-alive answer was logged in this session
};

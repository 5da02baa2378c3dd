#include "media/pixelpro_camera.h"

#include <utility>

#include <tinyxml.h>

#include "delivery/host_channel.h"
#include "media/socket_helpers.h"

cameraSettings::cameraSettings() {
  digPtz.reset(new TiXmlElement("DigPTZ"));
  TiXmlElement presets("Presets");
  presets.SetAttribute("MaxPresets", 16);
  digPtz->InsertEndChild(presets);

  schedule.reset(new TiXmlElement("Schedule"));
  TiXmlElement entry("Entry");
  entry.SetAttribute("FirstHour", 0);
  entry.SetAttribute("LastHour", 167);
  entry.SetAttribute("Record", 1);
  schedule->InsertEndChild(entry);
}

cameraSettings::~cameraSettings() = default;
cameraSettings::cameraSettings(cameraSettings&&) noexcept = default;
cameraSettings& cameraSettings::operator=(cameraSettings&&) noexcept = default;

class pixelproCamera::areaLoan {
 public:
  areaLoan(pixelproCamera& camera, const passAreas* areas) : camera_(camera), lent_(areas != nullptr) {
    if (!lent_) return;
    camera_.session_.lendArea(areas->receive);
    camera_.depacketizer_.lendArea(areas->assembly);
  }
  ~areaLoan() {
    if (!lent_) return;
    camera_.depacketizer_.settleUnit();
    camera_.session_.settleHeld();
  }
  areaLoan(const areaLoan&) = delete;
  areaLoan& operator=(const areaLoan&) = delete;

 private:
  pixelproCamera& camera_;
  const bool lent_;
};

pixelproCamera::pixelproCamera(uint32_t deviceNumber, uint32_t typeWord, cameraSettings settings)
    : deviceNumber(deviceNumber),
      settings_(std::move(settings)),
      session_(settings_.name),
      depacketizer_(deviceNumber, typeWord, settings_.name) {}

pixelproCamera::~pixelproCamera() { resetStream(false); }

bool pixelproCamera::connectStream(const std::string& address, uint32_t now) {
  if (hasSocket()) resetStream(false);
  return session_.open(address, settings_.rtspPort, now);
}

int32_t pixelproCamera::fillStreamSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                                          platform::socketSet* exceptSet) {
  return session_.fillSockets(readSet, writeSet, exceptSet);
}

void pixelproCamera::serviceStream(platform::socketSet* readSet, platform::socketSet* writeSet,
                                   platform::socketSet* exceptSet, const std::string& address,
                                   const std::string& credentials, const passContext& pass) {
  takeTime(pass);
  const uint32_t now = pass.tick;
  // Each step looks at the socket afresh: an earlier step may have closed it.
  if (session_.inSet(*readSet)) {
    const areaLoan loan(*this, pass.areas);
    const int received = session_.receivePass();
    if (received < 0) {
      resetStream(false);
    } else if (received > 0) {
      afterReceive(static_cast<uint32_t>(received));
    }
  }
  if (session_.inSet(*writeSet)) {
    if (!session_.playDone()) depacketizer_.prepareFrameBuffer();
    if (!session_.sendPass(address, credentials, settings_.audioEnabled, now)) resetStream(false);
  }
  if (session_.inSet(*exceptSet)) {
    sendLog(logTrouble, "%s connect error %d", settings_.name.c_str(), socketError(session_.socket()));
    resetStream(false);
  }
  if (session_.timedOut(now)) {
    sendLog(logTrouble, "%s timeout receiving", settings_.name.c_str());
    // A session that delivered video reconnects at once; one that never got
    // that far waits for the device's connection interval.
    resetStream(depacketizer_.streaming());
  }
  if (!session_.prepareKeepAlive(address, credentials, now)) resetStream(false);
}

void pixelproCamera::resetStream(bool full) {
  // A session that delivered video and then broke (bad data, a lost packet,
  // a close mid-picture, an oversized frame, a time-out) reconnects on the
  // next pass, so that pictures keep flowing; one that never delivered video
  // waits the device's connection interval from its last attempt.
  const bool delivered = depacketizer_.streaming();
  session_.end(full);
  if (delivered) session_.connectAtOnce();
  depacketizer_.endSession(full);
}

uint32_t pixelproCamera::takeReceived(const uint8_t* data, uint32_t size, const passAreas* areas) {
  const areaLoan loan(*this, areas);
  const uint32_t taken = session_.hold(data, size);
  afterReceive(taken);
  return taken;
}

parseResult pixelproCamera::parseInterleaved(const uint8_t* data, uint32_t size, bool stopAtForeign) {
  const parseResult result = depacketizer_.parseInterleaved(data, size, stopAtForeign);
  if (result.ended) resetStream(false);
  return result;
}

// Everything a receive pass does once new bytes are held: the pass's flags,
// then one dispatch on the session's progress.
void pixelproCamera::afterReceive(uint32_t bytes) {
  session_.noteReceived(bytes, tick_);
  depacketizer_.takePassTime();
  takeResponse();
}

void pixelproCamera::takeResponse() {
  switch (session_.progress(settings_.audioEnabled)) {
    case rtspSession::stage::describe: {
      const char* parameterSets = nullptr;
      uint32_t length = 0;
      if (!session_.takeDescribeResponse(parameterSets, length)) {
        resetStream(false);
      } else if (parameterSets != nullptr) {
        depacketizer_.takeParameterSets(parameterSets, length);
      }
      break;
    }
    case rtspSession::stage::videoSetup:
      session_.takeVideoSetupResponse();
      break;
    case rtspSession::stage::audioSetup:
      session_.takeAudioSetupResponse();
      break;
    case rtspSession::stage::play:
      session_.takePlayResponse();
      break;
    case rtspSession::stage::interleaved:
      takeInterleaved();
      break;
  }
}

void pixelproCamera::takeInterleaved() {
  const uint8_t* held = session_.held();
  const uint32_t count = session_.transferCount();
  uint32_t position = 0;
  while (position < count) {
    const uint8_t* data = held + position;
    const uint32_t size = count - position;
    const bool frame = data[0] == '$';
    if (!frame) {
      const bool bufferFull = position == 0 && count == transferBufferSize - 1;
      const rtspSession::messageScan scan = session_.scanMessage(data, size, bufferFull);
      if (scan.kind == rtspSession::messageKind::incomplete) break;
      if (scan.kind == rtspSession::messageKind::tooLong) {
        sendLog(logTrouble, "%s RTSP message between frames exceeds the transfer buffer", settings_.name.c_str());
        resetStream(false);
        return;
      }
      if (scan.kind == rtspSession::messageKind::whole) {
        session_.takeMessage(data, scan.length);
        position += scan.length;
        continue;
      }
      // Not a message either: the depacketizer ends the session on it.
    }
    // The frames up to a byte that is not '$' (an RTSP message, read on the
    // next round), in one walk.
    const parseResult result = parseInterleaved(data, size, frame);
    if (result.ended) return;
    position += result.consumed;
    if (!result.foreign) break;  // an incomplete frame waits for the rest
  }
  session_.keepUnconsumed(position);
}

void pixelproCamera::TEST_assumePlaying(const std::string& sessionId, size_t frameBytes) {
  session_.TEST_assumePlayed(sessionId, settings_.audioEnabled);
  depacketizer_.prepareFrameBuffer(frameBytes);
}

void pixelproCamera::TEST_assumeRequestSent(size_t frameBytes) {
  depacketizer_.prepareFrameBuffer(frameBytes);
  session_.TEST_assumeRequestSent();
}

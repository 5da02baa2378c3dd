/*
 * Runs one camera. The host's configuration sets its address, login and settings and restarts a
 * control session that queues ten setup queries. Each pass, prepareSelect opens a control
 * connection when due, with a Digest answer on the front request once a challenge is active, and
 * starts the media stream only while control is idle. serviceSockets passes each finished reply to
 * handleReply, which takes identity values, files the map in cameraSetup_ and queues corrections.
 * Setup changes restate whole sections from cameraSetup_, so they go out only for sections the
 * camera has reported. handleCommand and onTime drive the single relay through timed holds.
 */
#include "camera/pixelpro_device.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string_view>

#include <tinyxml.h>

#include "camera/camera_models.h"
#include "camera/capability_report.h"
#include "camera/cgi_reply.h"
#include "camera/settings_application.h"
#include "delivery/event_reports.h"
#include "delivery/host_channel.h"
#include "hostdoc/plugin_instance.h"
#include "support/base64.h"
#include "support/host_text.h"
#include "support/pt_datetime.h"
#include "support/status_line.h"

namespace {

// The ten setup queries that restartControl queues, in order.
const char* const setupQueries[] = {
    "get_setup.video.install",       "get_setup.video.camera",    "get_setup.video.codec",
    "get_setup.video.af.capability", "get_setup.audio.setup",     "get_setup.event.alarm_port",
    "get_setup.event.motion",        "get_setup.network.service", "get_setup.network.upnp",
    "get_setup.system.info",
};

const char* const alarmPortSection = "event.alarm_port";

// The first whitespace-separated word of `text`; empty when it is blank.
std::string firstWord(const char* text) {
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* begin = p;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  return std::string(begin, p);
}

// Reads an attribute into `field` as its first word, when present and not blank.
void takeFirstWord(const TiXmlElement& element, const char* name, std::string& field) {
  const char* text = element.Attribute(name);
  if (text == nullptr) return;
  std::string word = firstWord(text);
  // A blank or missing attribute leaves the field as it was.
  if (!word.empty()) field = word;
}

// Appends a child element to `parent` and returns the inserted copy.
TiXmlElement* appendChild(TiXmlNode& parent, const char* name) {
  // InsertEndChild copies the temporary; the returned pointer is the inserted copy, which later
  // attributes go on.
  TiXmlNode* node = parent.InsertEndChild(TiXmlElement(name));
  return node != nullptr ? node->ToElement() : nullptr;
}

void appendResolution(TiXmlElement& codec, const resolutionEntry& entry) {
  TiXmlElement* resolution = appendChild(codec, "Resolution");
  resolution->SetAttribute("Name", entry.name);
  resolution->SetAttribute("Width", entry.width);
  resolution->SetAttribute("Height", entry.height);
}

}  // namespace

pixelproDevice::pixelproDevice(uint32_t number)
    : number_(number), media_(number, instance().typeWord()) {
  encodeCredentials();
}

pixelproDevice::~pixelproDevice() { closeControl(); }

// --- Control transport ---

void pixelproDevice::encodeCredentials() {
  char joined[2048];
  // snprintf cuts the joined text at 2,047 characters; its Base64 form, at most 2,732 characters,
  // fits the 4,096-byte output.
  std::snprintf(joined, sizeof joined, "%s:%s", username_.c_str(), password_.c_str());
  char encoded[4096];
  size_t length = base64Encode(reinterpret_cast<const uint8_t*>(joined), std::strlen(joined), encoded,
                               sizeof encoded);
  // Used for the Basic header of every queued request and handed to the media stream.
  credentials_.assign(encoded, length);
}

void pixelproDevice::queueRequest(const std::string& command) {
  std::string text;
  const std::string& credentials = credentials_;
  text.reserve(64 + host_.size() + command.size() + credentials.size());
  // Only the host is escaped here; callers pass the command with its values already escaped.
  text.append("GET http://").append(escapeUrlHost(host_)).append("/cgi-bin/action.fcgi?gnz_api=").append(command);
  // Every request starts with Basic; prepareSelect swaps in a Digest answer before connecting once
  // a challenge is active.
  text.append(" HTTP/1.0\r\nAuthorization: Basic ").append(credentials).append("\r\n\r\n");
  // The send step copies the text into the transfer buffer with its NUL; a
  // text that does not fit would be cut there and never leave the queue.
  // The log line names the camera by at most 256 characters of its address,
  // so that the reason survives the 511-character cut of a log line.
  if (text.size() >= ioBufferSize) {
    sendLog(logError, "%.256s request too long for the transfer buffer", controlName_.c_str());
    return;
  }
  control_.queue(std::move(text));
}

void pixelproDevice::queueSetupChanges(const setupMap& pendingChanges) {
  // Walks the camera's known sections, so a pending section the camera has not reported sends
  // nothing, and a pending key the section lacks is not sent either.
  for (const auto& section : cameraSetup_) {
    auto pending = pendingChanges.find(section.first);
    if (pending == pendingChanges.end()) continue;
    std::string command = "set_setup.";
    // Once a capture mode is known, the codec section is written under video.ctl.codec.
    command += section.first == "video.codec" && captureMode_ >= 0 ? std::string("video.ctl.codec") : section.first;
    for (const auto& entry : section.second) {
      auto change = pending->second.find(entry.first);
      // Keys and values come from the camera's replies and the host's
      // settings: every byte that the camera's CGI server, decoding the
      // query as a form, would read as something else is escaped, so that
      // it decodes the bytes given; ordinary text goes as it is.
      command.append("&").append(escapeQueryText(entry.first)).append("=");
      // Every key the camera reported is restated, with the pending value where one exists: a
      // known alarm_port section plus out_oper=useron sends all its keys, out_oper changed.
      command.append(escapeQueryText(change != pending->second.end() ? change->second : entry.second));
    }
    queueRequest(command);
  }
}

bool pixelproDevice::takeChallenge(const char* reply) {
  statusLine status;
  // No readable status line means no challenge, and the reply is handled normally.
  if (!readStatusLine(reply, "HTTP", status)) return false;
  if (status.code != 401) {
    // Any status other than 401 tells the Digest login that the last request was accepted.
    controlDigest_.noteAccepted();
    return false;
  }
  const char* headerEnd = std::strstr(reply, "\r\n\r\n");
  // Only the headers are given to the challenge parser: the text up to the blank line, or the
  // whole text when there is none.
  const std::string_view headers(reply, headerEnd != nullptr ? static_cast<size_t>(headerEnd - reply) : std::strlen(reply));
  // Only an answer verdict resends; otherwise the 401 goes on to be logged as a refusal.
  if (controlDigest_.takeChallenge(headers) != digestLogin::verdict::answer) return false;
  control_.requeueAnswered();
  return true;
}

void pixelproDevice::noteReplyStatus(const char* reply) {
  statusLine status;
  if (!readStatusLine(reply, "HTTP", status) || status.success()) return;
  // Each failing status is logged once per control session; restartControl clears the list.
  if (std::find(loggedStatuses_.begin(), loggedStatuses_.end(), status.code) != loggedStatuses_.end()) return;
  loggedStatuses_.push_back(status.code);
  if (status.code == 401 || status.code == 403) {
    sendLog(logTrouble, "%s answered HTTP %d %s: the camera refused the user name or password",
            controlName_.c_str(),
            status.code, status.reason.c_str());
  } else {
    sendLog(logTrouble, "%s answered HTTP %d %s", controlName_.c_str(), status.code, status.reason.c_str());
  }
}

bool pixelproDevice::handleReply(const char* text) {
  // A Digest challenge sends the request again; no refusal is logged for it.
  if (takeChallenge(text)) return false;
  // The status only names a refusal in the log; the reply is handled as any
  // other (a refused query usually files nothing).
  noteReplyStatus(text);
  setupSection reply = parseReplyText(text);
  setupMap pendingChanges;
  // Identity values and corrections are read from the full map before it is trimmed and stored.
  applyReply(reply, pendingChanges);

  auto returnCode = reply.find("return_code");
  if (returnCode != reply.end()) {
    unsigned long code = parseReturnCode(returnCode->second);
    if (code != 0) {
      auto message = reply.find("return_message");
      std::string suffix = message != reply.end() ? " message " + message->second : std::string();
      sendLog(logTrouble, "%s returned %lu%s", controlName_.c_str(), code, suffix.c_str());
    }
    // return_code, return_message and filepath are removed before filing, so queueSetupChanges,
    // which restates stored sections, does not send them back.
    reply.erase(returnCode);
  }
  reply.erase("return_message");
  reply.erase("filepath");

  // A reply naming no section is not stored; its identity values were still taken.
  if (const char* section = replySectionName(reply)) cameraSetup_[section] = std::move(reply);
  queueSetupChanges(pendingChanges);
  noteCorrectionsQueued(pendingChanges);
  // True only when no request remains after this reply's changes were queued.
  return control_.requests().empty();
}

// --- Lifecycle ---

void pixelproDevice::restartControl() {
  // The channel is restarted first, dropping its queue and connection, then all session state, so
  // the ten queries make up the whole new queue.
  control_.restart();
  cameraSetup_.clear();
  captureMode_ = -1;
  // -1 matches neither relay state, so the next onTime reports the relay and sends out_oper.
  outputState_ = -1;
  corrections_.clear();
  loggedStatuses_.clear();
  // With the Digest login forgotten, the queries go out with Basic until a new challenge arrives.
  controlDigest_.forget();
  for (const char* query : setupQueries) queueRequest(query);
}

void pixelproDevice::applyReply(const setupSection& reply, setupMap& pendingChanges) {
  auto value = [&reply](const char* key) -> const std::string* {
    auto found = reply.find(key);
    return found != reply.end() ? &found->second : nullptr;
  };
  if (const std::string* text = value("brand")) brand_ = *text;
  if (const std::string* text = value("hwver")) model_ = *text;
  if (const std::string* text = value("macaddr")) serial_ = *text;
  if (const std::string* text = value("swver")) firmware_ = *text;
  if (const std::string* text = value("capture_mode")) captureMode_ = parseReplyInteger(*text);
  // Only "50" selects the 25 base; any other ff_mode text selects the 30 base.
  if (const std::string* text = value("ff_mode")) rate50Hz_ = *text == "50";
  if (const std::string* text = value("install_mode")) {
    // The camera is kept at install_mode off and in_enable yes; any other value asks for a
    // correction.
    if (*text != "off") correct("video.install", "install_mode", "off", *text, pendingChanges);
  }
  if (const std::string* text = value("in_enable")) {
    if (*text != "yes") correct(alarmPortSection, "in_enable", "yes", *text, pendingChanges);
  }
  if (const std::string* text = value("in_type")) inputNormallyClosed_ = *text == "nc";
  // Image and stream values go to the media side, with the model's rate kind and whether a capture
  // mode is known.
  readCameraSetup(media_, reply, isSteppedRateModel(), captureMode_ >= 0);
}

void pixelproDevice::correct(const char* section, const char* key, const char* wanted, const std::string& shown,
                             setupMap& pendingChanges) {
  // A camera that does not take the value would otherwise be asked again
  // after every reply, for ever, and its stream would never open: the
  // correction goes out once per control session.
  auto asked = corrections_.find(key);
  // Trace: install_mode=on first queues off; once queued, the key maps to false; a later reply
  // still showing on sets it true and logs once; after that nothing is asked or logged.
  if (asked == corrections_.end()) {
    pendingChanges[section][key] = wanted;  // counted as asked once it is queued
  } else if (!asked->second) {
    asked->second = true;
    sendLog(logTrouble, "%s camera keeps %s=%s", controlName_.c_str(), key, shown.c_str());
  }
}

void pixelproDevice::noteCorrectionsQueued(const setupMap& corrected) {
  // queueSetupChanges restates only sections the camera has shown; a
  // correction for a section that is not known yet (its reply was filed under
  // another) was dropped and is asked again after the next reply.
  for (const auto& section : corrected) {
    // Only these sections were queued by queueSetupChanges, so only their keys count as asked.
    if (cameraSetup_.count(section.first) == 0) continue;
    for (const auto& entry : section.second) corrections_.emplace(entry.first, false);
  }
}

int32_t pixelproDevice::prepareSelect(const passContext& pass, platform::socketSet* readSet,
                                      platform::socketSet* writeSet, platform::socketSet* exceptSet) {
  const uint32_t now = pass.tick;
  const uint64_t connectInterval = pass.settings.connectIntervalMs();
  media_.takeTime(pass);
  if (!enabled_) {
    // A disabled device closes the control socket on every pass but keeps its queue.
    control_.close();
  } else if (!control_.isOpen() && !control_.requests().empty() && control_.connectDue(now, connectInterval)) {
    if (controlDigest_.active()) {
      // One request per connection: each answers the challenge with the next
      // nonce count, for its own target.
      const std::string& front = control_.requests().front();
      // Each queued text starts "GET <target> HTTP/1.0", so the target lies between the first two
      // spaces.
      const size_t targetStart = front.find(' ') + 1;
      const size_t targetEnd = front.find(' ', targetStart);
      control_.authorizeFront(
          controlDigest_.answer("GET", std::string_view(front).substr(targetStart, targetEnd - targetStart),
                                username_, password_));
    }
    // The open time paces the next attempt if this connection fails.
    control_.open(port_, now);
  }
  control_.fillSockets(readSet, writeSet, exceptSet);

  if (!enabled_ || !media_.settings().videoEnabled) {
    media_.resetStream(true);
  } else if (control_.idle() && !media_.hasSocket() && media_.connectDue(now, connectInterval)) {
    media_.connectStream(host_, now);
  }

  int32_t highest = media_.fillStreamSockets(readSet, writeSet, exceptSet);
  int32_t control = control_.isOpen() ? static_cast<int32_t>(control_.socket()) : -1;
  // The higher of the stream's and the control socket's descriptors, for select.
  return control > highest ? control : highest;
}

bool pixelproDevice::serviceSockets(const passContext& pass, platform::socketSet* readSet,
                                    platform::socketSet* writeSet, platform::socketSet* exceptSet) {
  bool queueEmptied = false;
  if (control_.isOpen()) {
    // A finished reply is handled and the socket closed before service, which then finds no socket
    // on this pass.
    if (control_.receive(readSet, pass.tick)) {
      queueEmptied = handleReply(control_.reply());
      control_.closeAfterReply();
    }
    control_.service(writeSet, exceptSet, pass.tick);
  }
  if (media_.hasSocket()) media_.serviceStream(readSet, writeSet, exceptSet, host_, credentials_, pass);
  return queueEmptied;
}

bool pixelproDevice::configure(const TiXmlElement& element, bool initial, const passContext& now) {
  media_.takeTime(now);
  bool changed = false;
  int32_t value = 0;
  // Each attribute present counts as a change, even when its value is the same, and restarts the
  // session below.
  if (hostIntegerAttribute(element, "Enabled", value)) {
    enabled_ = value != 0;
    changed = true;
  }
  if (const char* text = element.Attribute("ipAddress")) {
    host_ = text;
    changed = true;
  }
  if (hostIntegerAttribute(element, "Port", value)) {
    port_ = static_cast<uint16_t>(value);
    changed = true;
  }
  if (const char* text = element.Attribute("username")) {
    username_ = text;
    changed = true;
  }
  if (const char* text = element.Attribute("password")) {
    password_ = text;
    changed = true;
  }
  if (changed) {
    // Log lines name the camera by host alone on the family's default port, else by host followed
    // by the port, such as ":8080".
    controlName_ = port_ == instance().defaultPort() ? host_ : host_ + ":" + std::to_string(port_);
    encodeCredentials();
    // Credentials are re-encoded before restartControl, so the queued queries carry the new login.
    restartControl();
    media_.resetStream(true);
  }

  // Identity is taken before applySettings, so the model checked for stepped rates on the first
  // call is the host's.
  if (initial) takeInitialIdentity(element);

  setupMap pendingChanges;
  if (applySettings(media_, element.FirstChildElement("Audio"), element.FirstChildElement("Video"),
                    element.FirstChildElement("Codec"), initial, isSteppedRateModel(), captureMode_ >= 0,
                    pendingChanges)) {
    changed = true;
  }
  if (const TiXmlElement* trigger = element.FirstChildElement("Trigger")) {
    takeTrigger(*trigger, initial, pendingChanges);
    changed = true;
  }
  // When this call restarted the session, cameraSetup_ is empty and these changes queue nothing.
  queueSetupChanges(pendingChanges);
  return changed;
}

void pixelproDevice::takeInitialIdentity(const TiXmlElement& element) {
  const TiXmlElement* codec = element.FirstChildElement("Codec");
  const TiXmlElement* framerate = codec != nullptr ? codec->FirstChildElement("Framerate") : nullptr;
  if (framerate != nullptr) {
    int32_t max = 0;
    if (hostIntegerAttribute(*framerate, "Max", max)) {
      // Max 25 picks the 25 base and any other Max the 30 base; without Max, the first word of
      // Steps decides: "2.1,...,25" ends in 5, "2.5,...,30" in 0.
      rate50Hz_ = max == 25;
    } else if (const char* steps = framerate->Attribute("Steps")) {
      std::string word = firstWord(steps);
      if (!word.empty()) rate50Hz_ = word.back() == '5';
    }
  }
  takeFirstWord(element, "OEM", brand_);
  takeFirstWord(element, "Name", model_);
  takeFirstWord(element, "Serial", serial_);
  takeFirstWord(element, "Firmware", firmware_);
}

void pixelproDevice::takeTrigger(const TiXmlElement& trigger, bool initial, setupMap& pendingChanges) {
  int32_t value = 0;
  if (const TiXmlElement* input = trigger.FirstChildElement("Input")) {
    if (const char* name = input->Attribute("Name")) inputName_ = name;
    if (hostIntegerAttribute(*input, "NormallyClosed", value)) {
      // The first configure takes the flag as the host gives it.
      if (initial) {
        inputNormallyClosed_ = value != 0;
      } else {
        // The flag follows when the camera's next reply reports in_type.
        pendingChanges[alarmPortSection]["in_type"] = value != 0 ? "nc" : "no";
      }
    }
  }
  if (const TiXmlElement* output = trigger.FirstChildElement("Output")) {
    if (const char* name = output->Attribute("Name")) outputName_ = name;
    // NormallyLow stays local: it only inverts the relay state that onTime derives.
    if (hostIntegerAttribute(*output, "NormallyLow", value)) outputNormallyLow_ = value != 0;
  }
}

// --- Model table and capability limits ---

bool pixelproDevice::isSteppedRateModel() const { return isSteppedRateModelName(model_); }

void pixelproDevice::writeDevice(TiXmlElement& devices) {
  TiXmlElement* device = appendChild(devices, "Device");
  device->SetAttribute("Number", std::to_string(number_));
  device->SetAttribute("Enabled", enabled_ ? 1 : 0);
  device->SetAttribute("ipAddress", host_);
  device->SetAttribute("username", username_);
  device->SetAttribute("password", password_);
  device->SetAttribute("Port", static_cast<int>(port_));
  device->SetAttribute("Name", model_);
  device->SetAttribute("Serial", serial_);
  device->SetAttribute("Firmware", firmware_);

  TiXmlElement* audio = appendChild(*device, "Audio");
  audio->SetAttribute("Inputs", 1);
  TiXmlElement* video = appendChild(*device, "Video");
  video->SetAttribute("Inputs", 1);

  TiXmlElement* codec = appendChild(*device, "Codec");
  codec->SetAttribute("MinStandard", 5);
  codec->SetAttribute("MaxStandard", 5);
  // The capture mode's largest resolution, when it has one, comes before the eight standard ones.
  if (const resolutionEntry* largest = captureModeResolution(captureMode_)) appendResolution(*codec, *largest);
  for (int i = 0; i < standardResolutionCount; ++i) appendResolution(*codec, standardResolution(i, rate50Hz_));
  TiXmlElement* framerate = appendChild(*codec, "Framerate");
  if (isSteppedRateModel()) {
    framerate->SetAttribute("Steps", frameRateSteps(rate50Hz_));
  } else {
    int max = rate50Hz_ ? 25 : 30;
    // Capture mode 1 doubles the maximum: 50 on the 25 base, 60 on the 30 base.
    if (captureMode_ == 1) max *= 2;
    framerate->SetAttribute("Min", 1);
    framerate->SetAttribute("Max", max);
  }

  TiXmlElement* trigger = appendChild(*device, "Trigger");
  trigger->SetAttribute("Inputs", 1);
  trigger->SetAttribute("Outputs", 1);
  TiXmlElement* input = appendChild(*trigger, "Input");
  input->SetAttribute("Number", 0);
  input->SetAttribute("Name", inputName_);
  input->SetAttribute("NormallyClosed", inputNormallyClosed_ ? 1 : 0);
  TiXmlElement* output = appendChild(*trigger, "Output");
  output->SetAttribute("Number", 0);
  output->SetAttribute("Relay", 0);
  output->SetAttribute("Name", outputName_);
  output->SetAttribute("NormallyLow", outputNormallyLow_ ? 1 : 0);

  // The capability report is added under the same Audio, Video and Codec elements, after the
  // limits.
  buildCapabilityReport(media_, *audio, *video, *codec);
}

// --- Alarm I/O, relay outputs, autofocus ---

void pixelproDevice::handleCommand(const TiXmlElement& element) {
  media_.updateRecordTriggers(element);

  const TiXmlElement* video = element.FirstChildElement("Video");
  const TiXmlElement* input = video != nullptr ? video->FirstChildElement("Input") : nullptr;
  if (input != nullptr && input->FirstChildElement("Focus") != nullptr) {
    // A Focus element in a command asks for one autofocus run, queued behind any waiting request.
    queueRequest("set_setup.video.af&af_cmd=oneshot");
  }

  const TiXmlElement* trigger = element.FirstChildElement("Trigger");
  if (trigger == nullptr) return;
  for (const TiXmlElement* output = trigger->FirstChildElement("Output"); output != nullptr;
       output = output->NextSiblingElement("Output")) {
    // Holds are keyed by Action. A nonzero Alarm holds the relay with no end time; otherwise the
    // hold ends at Time seconds plus Milliseconds, so 1000 and 500 end at 1000.5 s. A later Output
    // with the same Action replaces the hold.
    int32_t outputNumber = 0, time = 0, milliseconds = 0, action = 0, alarm = 0;
    // An Output missing any of the five integer attributes is ignored.
    if (!hostIntegerAttribute(*output, "Number", outputNumber) || !hostIntegerAttribute(*output, "Time", time) ||
        !hostIntegerAttribute(*output, "Milliseconds", milliseconds) ||
        !hostIntegerAttribute(*output, "Action", action) || !hostIntegerAttribute(*output, "Alarm", alarm)) {
      continue;
    }
    // Every Output addresses the camera's single relay; Number selects nothing.
    outputHolds_[action] = alarm != 0 ? pt::invalidDatetime : pt::datetimeFromUnix(time) + milliseconds;
  }
}

void pixelproDevice::onTime(const passContext& pass) {
  const int64_t seconds = pass.seconds;
  const uint16_t milliseconds = pass.milliseconds;
  pt::datetime now = pt::datetimeFromUnix(seconds) + milliseconds;
  for (auto hold = outputHolds_.begin(); hold != outputHolds_.end();) {
    // Holds without a valid end time stay until they are replaced.
    if (pt::datetimeIsValid(hold->second) && hold->second <= now) {
      hold = outputHolds_.erase(hold);
    } else {
      ++hold;
    }
  }
  bool active = !outputHolds_.empty();
  // The state is the activity, inverted when the output is normally low: active with NormallyLow
  // gives 0, idle with it gives 1.
  int32_t state = active != outputNormallyLow_ ? 1 : 0;
  // Only a change of state is reported and sent to the camera.
  if (state == outputState_) return;
  outputState_ = state;
  reportOutput(number_, 0, active, seconds, milliseconds);
  setupMap pendingChanges;
  // out_oper reaches the camera only when its alarm_port section is already known.
  pendingChanges[alarmPortSection]["out_oper"] = state == 1 ? "useron" : "useroff";
  queueSetupChanges(pendingChanges);
}

/*
 * Records what the plug-in delivers through the host callback: the static current pointer routes
 * each record to deliver, which dispatches by kind to the frame, event, log and settings-document
 * handlers. Frames are counted in one slot per device byte with relaxed atomics and without the
 * mutex; snapshot and sample merge those slots into the mutex-guarded per-camera stats. Events,
 * log lines and documents take the mutex themselves. open must succeed before the plug-in
 * delivers, and close shuts the camera files, events.jsonl and log.txt.
 */
#include "recording.h"

#include <cerrno>
#include <cstring>

#include <tinyxml.h>

#include "host_record.h"
#include "host_system.h"

namespace host {

std::string jsonEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// main sets this before starting the plug-in and clears it after Unload; while it is null,
// callback drops every record.
recording* recording::current = nullptr;

bool recording::open(const std::string& folder, bool discard, std::string& reason) {
  folder_ = folder;
  discard_ = discard;
  events_ = std::fopen((folder + "/events.jsonl").c_str(), "w");
  log_ = std::fopen((folder + "/log.txt").c_str(), "w");
  if (events_ == nullptr || log_ == nullptr) {
    reason = "cannot write to output folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  // start_ is the zero of now() and nowNs(), so frame times, event times and log.txt stamps all
  // count from here.
  start_ = std::chrono::steady_clock::now();
  return true;
}

void recording::close() {
  // main calls close only after the reader thread has joined and Unload has returned, so no frame
  // is being written while the camera files close.
  std::lock_guard<std::mutex> guard(mutex_);
  for (frameSlot& slot : slots_) {
    if (slot.video != nullptr) std::fclose(slot.video);
    if (slot.audio != nullptr) std::fclose(slot.audio);
    slot.video = slot.audio = nullptr;
  }
  if (events_ != nullptr) std::fclose(events_);
  if (log_ != nullptr) std::fclose(log_);
  events_ = log_ = nullptr;
}

double recording::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

int64_t recording::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
}

// Matches the plug-in's entry-point signature; the status argument is ignored and 0 is always
// returned.
int32_t recording::callback(void* record, void* /*status*/) {
  if (current != nullptr && record != nullptr) current->deliver(static_cast<const uint8_t*>(record));
  return 0;
}

void recording::noteCamera(uint32_t number, const std::string& name, const std::string& address) {
  std::lock_guard<std::mutex> guard(mutex_);
  // operator[] creates the entry, so a noted camera appears in snapshots before it delivers
  // anything.
  cameras_[number].name = name;
  cameras_[number].address = address;
}

void recording::noteRelayCommand(uint32_t number) {
  std::lock_guard<std::mutex> guard(mutex_);
  cameras_[number].relayCommanded = true;
}

// data points into the plug-in's memory and is valid only during the callback, so every handler
// copies it or writes it out before returning.
void recording::deliver(const uint8_t* record) {
  const hostrecord::view fields(record);
  uint32_t length = fields.length();
  const uint8_t* data = fields.data();
  uint32_t kind = fields.kind();
  // onFrame treats kind 1 as video and kind 2 as audio; 4 carries an event document, 64 a log
  // line, 256 a module or settings document.
  switch (kind) {
    case 1:
    case 2:
      onFrame(kind, fields.typeWord(), data, length, fields.frameType());
      break;
    case 4:
      onEvent(std::string(reinterpret_cast<const char*>(data), length));
      break;
    case 64: {
      std::string line(reinterpret_cast<const char*>(data), length);
      // One trailing NUL counted in the length is dropped, so it reaches neither log.txt nor the
      // name matching.
      if (!line.empty() && line.back() == '\0') line.pop_back();
      onLog(fields.level(), line);
      break;
    }
    case 256:
      onDocument(std::string(reinterpret_cast<const char*>(data), length));
      break;
    default:
      break;  // buffer releases: the host's own buffers stay valid until the run ends
  }
}

FILE* recording::openRecording(uint32_t camera, const char* ending) const {
  // Named camera-<number><ending> in the output folder, e.g. camera-12.h264; "wb" truncates any
  // earlier file.
  return std::fopen((folder_ + "/camera-" + std::to_string(camera) + ending).c_str(), "wb");
}

namespace {

// A counter of a frame slot, which only the delivering thread writes.
void add(std::atomic<uint64_t>& counter, uint64_t amount) {
  // A load and store instead of fetch_add: with a single writer no increment is lost, and
  // mergeFrames only needs each value whole.
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

}  // namespace

void recording::onFrame(uint32_t kind, uint32_t typeWord, const uint8_t* data, uint32_t length, uint8_t frameType) {
  // The type word carries the low byte of the device number; device numbers
  // run from 1 to 256, so a low byte of 0 can only be device 256.
  const uint32_t byte = (typeWord >> 8) & 0xFF;
  // One slot per low byte, so slot 0 holds device 256's frames.
  frameSlot& slot = slots_[byte];
  if (kind == 1) {
    add(slot.frames, 1);
    if (frameType == 1) add(slot.keyFrames, 1);
    add(slot.videoBytes, length);
    const int64_t t = nowNs();
    // A negative firstFrameNs marks a slot with no video yet; only the first video frame sets it.
    if (slot.firstFrameNs.load(std::memory_order_relaxed) < 0) slot.firstFrameNs.store(t, std::memory_order_relaxed);
    slot.lastFrameNs.store(t, std::memory_order_relaxed);
    // Counts and times are kept even when discarding or when data is null; only the file write is
    // skipped.
    if (discard_ || data == nullptr) return;
    // videoOpened stays true after a failed open, so the file is tried once and later frames are
    // only counted.
    if (!slot.videoOpened) {
      slot.videoOpened = true;
      // E.g. a type word of 0x00000C00 gives byte 12 and camera-12.h264; a byte of 0 gives
      // camera-256.h264.
      slot.video = openRecording(byte == 0 ? 256 : byte, ".h264");
    }
    if (slot.video != nullptr) std::fwrite(data, 1, length, slot.video);
  } else {
    add(slot.audioFrames, 1);
    if (discard_ || data == nullptr) return;
    if (!slot.audioOpened) {
      slot.audioOpened = true;
      slot.audio = openRecording(byte == 0 ? 256 : byte, ".ulaw");
    }
    if (slot.audio != nullptr) std::fwrite(data, 1, length, slot.audio);
  }
}

void recording::mergeFrames() {
  for (uint32_t byte = 0; byte < frameSlots; ++byte) {
    const frameSlot& slot = slots_[byte];
    const uint64_t frames = slot.frames.load(std::memory_order_relaxed);
    const uint64_t audioFrames = slot.audioFrames.load(std::memory_order_relaxed);
    // Slots that never delivered are skipped, so they add no camera entries.
    if (frames == 0 && audioFrames == 0) continue;
    cameraStats& stats = cameras_[byte == 0 ? 256 : byte];
    stats.frames = frames;
    stats.keyFrames = slot.keyFrames.load(std::memory_order_relaxed);
    stats.videoBytes = slot.videoBytes.load(std::memory_order_relaxed);
    stats.audioFrames = audioFrames;
    const int64_t first = slot.firstFrameNs.load(std::memory_order_relaxed);
    const int64_t last = slot.lastFrameNs.load(std::memory_order_relaxed);
    // Nanoseconds since open become seconds, e.g. 2500000000 becomes 2.5.
    stats.firstFrameAt = first < 0 ? -1 : first / 1e9;
    stats.lastFrameAt = last < 0 ? -1 : last / 1e9;
  }
}

void recording::onEvent(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  // Only a Halden/Devices/Device event is handled; any other shape, or a failed parse, gives a
  // null device and is ignored.
  TiXmlHandle root(document.FirstChildElement("Halden"));
  TiXmlElement* device = root.FirstChildElement("Devices").FirstChildElement("Device").ToElement();
  if (device == nullptr) return;
  int number = 0;
  // A missing Number attribute leaves 0, so such events are counted under camera 0.
  device->QueryIntAttribute("Number", &number);
  // The innermost element carries the values.
  TiXmlElement* inner = device;
  std::string path;
  // Follows first children only, e.g. Device/Codec/Encoder/Channel gives the path
  // "Codec/Encoder/Channel" with inner at Channel.
  while (inner->FirstChildElement() != nullptr) {
    inner = inner->FirstChildElement();
    path += path.empty() ? inner->Value() : std::string("/") + inner->Value();
  }
  std::string name;
  int value = 0;
  if (path == "Codec/Encoder/Channel") {
    name = "connected";
    inner->QueryIntAttribute("Connected", &value);
  } else if (path == "Video/Input") {
    name = "motion";
    inner->QueryIntAttribute("Motion", &value);
  } else if (path == "Trigger/Input") {
    name = "alarm";
    inner->QueryIntAttribute("Alarm", &value);
  } else if (path == "Trigger/Output") {
    name = "output";
    inner->QueryIntAttribute("Alarm", &value);
  } else {
    name = path;
  }
  int time = 0;
  int milliseconds = 0;
  inner->QueryIntAttribute("Time", &time);
  inner->QueryIntAttribute("Milliseconds", &milliseconds);
  std::lock_guard<std::mutex> guard(mutex_);
  cameraStats& stats = cameras_[static_cast<uint32_t>(number)];
  const double at = now();
  bool real = true;
  if (name == "connected") {
    stats.connected = value != 0;
    if (value != 0) {
      ++stats.connects;
      stats.condition.onConnected(true, at);
    } else if (!stopping_) {
      ++stats.losses;
      stats.condition.onConnected(false, at);
    }
  } else if (name == "motion") {
    ++stats.motionEvents;
  } else if (name == "alarm") {
    ++stats.alarmEvents;
  } else if (name == "output") {
    // The plug-in reports the relay's state once when it has read the
    // camera's setup; that first report, before any relay command, is the
    // initial state and not a relay event.
    real = stats.outputReported || stats.relayCommanded;
    stats.outputReported = true;
    if (real) ++stats.outputEvents;
  }
  // lastEvent reads e.g. "motion 1"; the initial output report leaves it unchanged.
  if (real) {
    stats.lastEvent = name + " " + std::to_string(value);
    stats.lastEventAt = at;
  }
  // Every parsed event goes to events.jsonl, the initial output report included, with its whole
  // XML escaped.
  if (events_ != nullptr) {
    std::fprintf(events_, "{\"camera\":%d,\"event\":\"%s\",\"value\":%d,\"time\":%d,\"milliseconds\":%d,\"xml\":\"%s\"}\n",
                 number, jsonEscape(name).c_str(), value, time, milliseconds, jsonEscape(text).c_str());
    std::fflush(events_);
  }
}

void recording::attributeLine(const std::string& line) {
  const double at = now();
  auto begins = [&line](const std::string& prefix) {
    // A prefix must be followed by a space and more text: "Gate" matches "Gate opened" but neither
    // "Gateway" nor "Gate" alone, and empty names or addresses never match.
    return !prefix.empty() && line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
           line[prefix.size()] == ' ';
  };
  // The longest name that begins the line: "Gate east" before "Gate".
  cameraStats* named = nullptr;
  for (auto& entry : cameras_) {
    if (begins(entry.second.name) && (named == nullptr || entry.second.name.size() > named->name.size())) {
      named = &entry.second;
    }
  }
  if (named != nullptr) {
    // The name and its space are cut off, so the condition sees only the rest of the line.
    named->condition.onLogLine(line.substr(named->name.size() + 1), at);
    return;
  }
  // Addresses are tried only when no name matched, and unlike names every camera whose address
  // begins the line receives it.
  for (auto& entry : cameras_) {
    if (begins(entry.second.address)) entry.second.condition.onLogLine(line.substr(entry.second.address.size() + 1), at);
  }
}

void recording::onLog(uint32_t level, const std::string& line) {
  std::lock_guard<std::mutex> guard(mutex_);
  ++logLines_;
  // After stopping, lines are still counted and written but no longer change any camera's
  // condition.
  if (!stopping_) attributeLine(line);
  if (log_ != nullptr) {
    std::fprintf(log_, "%.3f [%u] %s\n", now(), level, line.c_str());
    std::fflush(log_);
  }
}

void recording::onDocument(const std::string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The module document and the settings documents arrive with the same kind;
  // keep the settings (the ones with a Devices element).
  if (text.find("<Devices") == std::string::npos) return;
  ++settingsDocuments_;
  TiXmlDocument document;
  document.Parse(text.c_str());
  TiXmlPrinter printer;
  // The document is written as re-printed by TinyXML's printer, not as received.
  document.Accept(&printer);
  std::string path = folder_ + "/settings.xml";
  std::string temporary = path + ".tmp";
  // Writing a .tmp file and moving it over settings.xml means a reader never sees a half-written
  // settings.xml.
  if (FILE* file = std::fopen(temporary.c_str(), "w")) {
    std::fputs(printer.CStr(), file);
    std::fclose(file);
    host::replaceFile(temporary, path);
  }
}

// Frame slots are merged first, then a copy is returned under the mutex, so the caller reads it
// without locking.
std::map<uint32_t, cameraStats> recording::snapshot() {
  std::lock_guard<std::mutex> guard(mutex_);
  mergeFrames();
  return cameras_;
}

void recording::sample(double elapsedSeconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  mergeFrames();
  for (auto& entry : cameras_) {
    cameraStats& stats = entry.second;
    // With zero elapsed time the previous rates stay, but the baselines still move on.
    if (elapsedSeconds > 0) {
      // Rates over the interval since the previous sample: 250 new frames and 500000 new bytes
      // over 1.0 s give 250 fps and 4000 kbit/s.
      stats.fps = (stats.frames - stats.framesAtLastSample) / elapsedSeconds;
      stats.kbits = (stats.videoBytes - stats.bytesAtLastSample) * 8.0 / 1000.0 / elapsedSeconds;
    }
    stats.framesAtLastSample = stats.frames;
    stats.bytesAtLastSample = stats.videoBytes;
  }
}

}  // namespace host

#include "fuzz_entries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "camera/pixelpro_device.h"
#include "delivery/host_channel.h"
#include "delivery/record_layout.h"
#include "hostdoc/ip_device.h"
#include "hostdoc/plugin_instance.h"
#include "hostdoc/settings_file.h"
#include "manager/ip_manager.h"
#include "manager/msg.h"
#include "media/pixelpro_camera.h"
#include "platform/platform_files.h"
#include "platform/platform_time.h"
#include "stack_thread.h"
#include "support/pt_datetime.h"
#include "support/xml_document.h"
#include "testhost/byte_locale.h"
#include "testhost/civil_time.h"

namespace fuzzentry {
namespace {

constexpr uint8_t separator = 0xFF;

// The 0xFF-separated pieces of an input (empty pieces included).
std::vector<std::string> pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t at = 0; at <= size; ++at) {
    if (at == size || data[at] == separator) {
      result.emplace_back(reinterpret_cast<const char*>(data) + start, at - start);
      start = at + 1;
    }
  }
  return result;
}

// A file system in memory: the settings file never touches the disk. Calls
// can be made to fail (the nth call of a kind, with a system error), and
// every file read can be refused for one name, as the real file system does
// when another program holds a file or another account owns it.
class memoryFiles final : public platform::fileSystem {
 public:
  enum class call { create, write, flush, renameHeld, rename, remove, count };

  int createExclusive(const std::string& path, handle& file) override {
    file = invalidHandle;
    if (int error = fault(call::create)) return error;
    for (const auto& held : open_) {
      if (held.second == path) return 11;  // another writer holds it
    }
    open_[next_] = path;
    files_[path].clear();
    file = next_++;
    return 0;
  }
  int write(handle file, const void* data, uint32_t size, uint32_t& written) override {
    written = 0;
    if (int error = fault(call::write)) return error;
    // A fault with error 0 is a short write.
    if (shortWrite_ && size > 1) {
      shortWrite_ = false;
      size /= 2;
    }
    files_[open_[file]].append(static_cast<const char*>(data), size);
    written = size;
    return 0;
  }
  int flush(handle) override { return fault(call::flush); }
  int renameHeld(handle file, const std::string& from, const std::string& to) override {
    if (int error = fault(call::renameHeld)) return error;
    if (open_[file] != from) return 2;
    if (files_.count(to) != 0) return 17;  // the name is taken
    auto found = files_.find(from);
    if (found == files_.end()) return 2;
    files_[to] = found->second;
    files_.erase(from);
    open_[file] = to;
    placed_[to] = files_[to];
    return 0;
  }
  int removeHeld(handle file, const std::string& path) override {
    if (open_[file] != path) return 2;
    return files_.erase(path) != 0 ? 0 : 2;
  }
  int close(handle file) override {
    open_.erase(file);
    return 0;
  }
  int rename(const std::string& from, const std::string& to) override {
    if (int error = fault(call::rename)) return error;
    auto found = files_.find(from);
    if (found == files_.end()) return 2;
    files_[to] = found->second;
    files_.erase(from);
    return 0;
  }
  int remove(const std::string& path) override {
    if (int error = fault(call::remove)) return error;
    return files_.erase(path) != 0 ? 0 : 2;
  }
  int removeUnheld(const std::string& path) override {
    for (const auto& held : open_) {
      if (held.second == path) return 11;
    }
    return files_.erase(path) != 0 ? 0 : 2;
  }
  int readAll(const std::string& path, std::string& contents) override {
    if (path == unreadable_) return 13;
    auto found = files_.find(path);
    if (found == files_.end()) return 2;
    contents = found->second;
    return 0;
  }
  bool isMissing(int error) const override { return error == 2; }

  void clear() {
    files_.clear();
    open_.clear();
    placed_.clear();
    clearFaults();
  }
  void clearFaults() {
    faults_.clear();
    unreadable_.clear();
    shortWrite_ = false;
    fired_ = false;
  }
  // The `nth` call of `kind` from now fails with `error` (0: a short write
  // for writes, 13 for the others).
  void failNth(call kind, int nth, int error) { faults_.push_back({kind, nth, error}); }
  void failReading(const std::string& path) { unreadable_ = path; }
  // True when a fault was reached since the last clearFaults.
  bool fired() const { return fired_; }
  // The content that the last swap put in place under `name` (empty when none did).
  std::string placed(const std::string& name) const {
    auto found = placed_.find(name);
    return found == placed_.end() ? std::string() : found->second;
  }
  // True when some file holds `content`.
  bool holds(const std::string& content) const {
    for (const auto& file : files_) {
      if (file.second == content) return true;
    }
    return false;
  }

 private:
  struct planned {
    call kind;
    int remaining;  // calls of `kind` until it fails
    int error;
  };

  int fault(call kind) {
    for (auto& f : faults_) {
      if (f.kind != kind || f.remaining <= 0 || --f.remaining != 0) continue;
      fired_ = true;
      if (kind == call::write && f.error == 0) {
        shortWrite_ = true;
        return 0;
      }
      return f.error != 0 ? f.error : 13;
    }
    return 0;
  }

  std::map<std::string, std::string> files_;
  std::map<handle, std::string> open_;
  std::map<std::string, std::string> placed_;  // per name, the content last swapped in
  std::vector<planned> faults_;
  std::string unreadable_;
  bool shortWrite_ = false;
  bool fired_ = false;
  handle next_ = 3;
};

uint32_t le32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}
uint64_t le64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

volatile uint32_t sink = 0;

// A host that reads every byte it is handed, so a record that points outside
// its data is caught by AddressSanitizer at the moment of delivery.
int32_t readingHost(void* recordPointer, void*) {
  const uint8_t* record = static_cast<const uint8_t*>(recordPointer);
  namespace layout = recordLayout::hostRecord;
  const uint32_t kind = le32(record + layout::kind);
  const uint32_t length = le32(record + layout::length);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(le64(record + layout::data)));
  if (kind == 512 || data == nullptr) return 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum += data[i];
  sink = sink + sum;
  return 0;
}

memoryFiles& files() {
  static memoryFiles instance;
  return instance;
}

// A driven clock: time moves only when an entry (or a sleep) moves it.
class fuzzClock final : public platform::clockSource {
 public:
  uint32_t tickMs() override { return static_cast<uint32_t>(ms_); }
  int64_t monotonicNs() override { return ms_ * 1000000; }
  platform::utcTime utcNow() override { return testhost::utcOf(pt::unixEpochSeconds * 1000 + utcBaseMs_ + ms_); }
  void sleepMs(uint32_t milliseconds) override { advanceMs(milliseconds); }
  void advanceMs(int64_t milliseconds) { ms_ += milliseconds; }

 private:
  int64_t ms_ = 1000000000;                 // the tick starts at 1,000,000 s
  const int64_t utcBaseMs_ = 1582977600500;  // 2020-02-29 12:00:00.500 UTC at tick 0
};

fuzzClock* activeClock = nullptr;

const char devicesDocument[] =
    "<Halden Delta=\"0\"><Devices ID=\"4325376\" SecondsPerConnect=\"1\">"
    "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"192.0.2.1\" username=\"ADMIN\" password=\"5813\" Port=\"80\" "
    "Name=\"ZN-C2M\"><Codec><Encoder Number=\"0\"><Channel Number=\"0\" Enabled=\"1\" Width=\"1920\" "
    "Height=\"1080\" Framerate=\"25\" Quality=\"6\"/><AudioChannel Number=\"0\" Enabled=\"1\"/></Encoder></Codec>"
    "<Trigger><Input Number=\"0\" Name=\"Door\" NormallyClosed=\"0\"/></Trigger></Device>"
    "<Device Number=\"2\" ipAddress=\"192.0.2.2\" username=\"u\" password=\"p\" Port=\"8080\"/>"
    "</Devices></Halden>";

void post(ipManager& manager, uint32_t kind, const std::string& text, uint32_t typeWord) {
  Msg msg(kind, text.data(), static_cast<uint32_t>(text.size()), typeWord);
  manager.handleMessage(msg);
}

}  // namespace

scope::scope() {
  activeClock = new fuzzClock();
  platform::installClock(activeClock);
  files().clear();
  platform::installFileSystem(&files());
  setHostCallback(&readingHost);
  setHostIdentity(instance().typeWord(), instance().moduleName());
}

scope::~scope() {
  setHostCallback(nullptr);
  platform::installFileSystem(nullptr);
  files().clear();
  platform::installClock(nullptr);
  delete activeClock;
  activeClock = nullptr;
}

namespace {

// The depth of the deepest node that is markup (anything but plain text; a
// CDATA section counts), the document counting as 1.
int deepestMarkup(const TiXmlDocument& document) {
  int deepest = 1;
  std::vector<std::pair<const TiXmlNode*, int>> pending{{&document, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    const TiXmlText* text = node->ToText();
    if (text == nullptr || text->CDATA()) deepest = std::max(deepest, depth);
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

namespace {

// One verdict of the guard against TinyXML's tree, in `encoding` and in the
// calling thread's locale.
void compareDepth(const char* text, size_t size, TiXmlEncoding encoding, const char* setting) {
  const int maxDepth = xmlDocument::defaultMaxParseDepth;
  const bool refused = xmlNestsTooDeeply(text, size, maxDepth, encoding);
  // TinyXML itself parses the same bytes on a stack big enough for any input
  // this target gets, and the tree it built says how deep it went: markup
  // inside an element deeper than the maximum is a node below maxDepth + 1.
  const std::string copy = xmlDocument::parseCopy(text, size);
  TiXmlDocument document;
  document.Parse(copy.c_str(), nullptr, encoding);
  const int deepest = deepestMarkup(document);
  if (refused != (deepest > maxDepth + 1)) {
    std::fprintf(stderr, "depth guard %s (%s), TinyXML reached markup at depth %d\n",
                 refused ? "refused" : "accepted", setting, deepest);
    std::abort();
  }
}

}  // namespace

void depthGuard(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // Both readings that the plug-in asks for (TinyXML's detection for host
  // documents, one byte per character for its own file), in the C locale
  // and, where the C library has it, in a locale whose classes differ. The
  // guard and TinyXML run on the same big-stack thread, so in one locale.
  hoststack::runWithStack(size_t{256} << 20, [&] {
    const auto both = [&](const char* locale) {
      compareDepth(text, size, TIXML_DEFAULT_ENCODING, locale);
      compareDepth(text, size, TIXML_ENCODING_LEGACY, locale);
    };
    both("C locale");
    testhost::inByteLocale([&] { both("byte locale"); });
  });
}

void hostDocuments(const uint8_t* data, size_t size) {
  ipManager manager;
  post(manager, msgConfiguration, devicesDocument, 0);
  const uint32_t typeWord = instance().typeWord();
  for (const std::string& piece : pieces(data, size)) {
    if (piece.empty()) continue;
    const std::string body = piece.substr(1);
    switch (piece[0]) {
      case 'C':
        post(manager, msgConfiguration, body, 0);
        break;
      case 'W':
        post(manager, msgWrite, body, typeWord);
        break;
      case 'D':
        post(manager, msgWrite, body, typeWord + (1u << 8));
        break;
      default:
        post(manager, msgConfiguration, piece, 0);
        break;
    }
  }
  // Relay holds that the documents set end or stay.
  for (uint32_t number = 1; number <= ipManager::deviceSlots; ++number) {
    ipDevice* device = manager.deviceAt(number);
    if (device != nullptr) device->onTime(passContext{0, 1582977600, 500, manager.settings()});
  }
}

namespace {

// `reply` as the complete answer to the device's front request.
void answerFront(pixelproDevice& device, const std::string& reply) {
  // The front request went out whole: a finished send takes it off the queue.
  device.TEST_takeFrontRequestAsSent();
  device.handleReply(reply.substr(0, pixelproDevice::ioBufferSize - 1).c_str());
  device.closeControl();
}

}  // namespace

void cgiReplies(const uint8_t* data, size_t size) {
  pixelproDevice device(1);
  // The connection attributes restart the control channel: the ten queries.
  TiXmlElement element("Device");
  element.SetAttribute("ipAddress", "192.0.2.1");
  element.SetAttribute("username", "ADMIN");
  element.SetAttribute("password", "5813");
  const pluginSettings settings;
  device.configure(element, false, readClock(settings));
  for (const std::string& reply : pieces(data, size)) answerFront(device, reply);
}

namespace {

std::string settingsFile() {
  std::string text;
  files().readAll(instance().settingsFileName(), text);
  return text;
}

}  // namespace

void settingsRoundTrip(const uint8_t* data, size_t size) {
  // A piece "F" + kind + count + error plans a file-system fault for the
  // first start; a piece "U" makes the settings file unreadable at the
  // second start; other pieces are configuration documents.
  const std::string name = instance().settingsFileName();
  std::vector<std::string> documents;
  bool unreadableAtRestart = false;
  files().clearFaults();
  for (const std::string& piece : pieces(data, size)) {
    if (piece.size() == 4 && piece[0] == 'F') {
      const auto kind = static_cast<memoryFiles::call>(static_cast<uint8_t>(piece[1]) %
                                                       static_cast<int>(memoryFiles::call::count));
      const int errors[] = {0, 13, 28, 5};
      files().failNth(kind, 1 + static_cast<uint8_t>(piece[2]) % 16, errors[static_cast<uint8_t>(piece[3]) % 4]);
    } else if (piece == "U") {
      unreadableAtRestart = true;
    } else if (!piece.empty()) {
      documents.push_back(piece[0] == 'C' ? piece.substr(1) : piece);
    }
  }
  std::string saved;
  {
    ipManager manager;
    manager.open();
    for (const std::string& document : documents) post(manager, msgConfiguration, document, 0);
    // As a change reported by a device's reply would.
    rewriteSettings(manager);
    saved = settingsFile();
  }
  // Whatever failed, the content that the last save put in place is kept
  // under one of the names.
  const bool faulted = files().fired();
  const std::string placed = files().placed(name);
  files().clearFaults();
  if (!placed.empty() && !files().holds(placed)) {
    std::fprintf(stderr, "the settings file that the last save put in place is gone\n%s\n", placed.c_str());
    std::abort();
  }
  if (unreadableAtRestart) files().failReading(name);
  // The next start (a new manager, with the defaults of a new process) reads
  // the file and writes it again: the same bytes.
  ipManager manager;
  manager.open();
  files().clearFaults();
  if (!placed.empty() && !files().holds(placed)) {
    std::fprintf(stderr, "the settings file was lost at the next start\n%s\n", placed.c_str());
    std::abort();
  }
  const std::string reread = settingsFile();
  if (!faulted && !unreadableAtRestart && reread != saved) {
    std::fprintf(stderr, "settings file changed across a restart\n--- saved\n%s\n--- after Open\n%s\n", saved.c_str(),
                 reread.c_str());
    std::abort();
  }
}

namespace {

// Frame buffer of the sessions that rtspSession starts: the real 2 MiB when
// the input's first byte asks for it, else 64 KiB (the assembler's capacity is
// the buffer's size; a 2 MiB allocation per session costs more than parsing).
size_t sessionFrameBytes = pixelproCamera::frameBufferSize;

// Where sendPass leaves a session whose request went out whole: the frame
// buffer allocated, the transfer buffer empty, receiving.
void requestSent(pixelproCamera& camera) { camera.TEST_assumeRequestSent(sessionFrameBytes); }

// Sessions that one input may start: every new session allocates the 2 MiB
// frame buffer afresh, which costs far more than parsing, so an input that
// resets again and again ends after this many instead of slowing the run.
constexpr int sessionLimit = 8;

// Feeds `bytes` as receives; what does not fit waits for the next receive,
// as the socket would hold it. Ends when nothing more is taken.
void receive(pixelproCamera& camera, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    requestSent(camera);
    uint32_t taken = camera.takeReceived(bytes, static_cast<uint32_t>(size > 0xFFFFFFu ? 0xFFFFFFu : size));
    if (taken == 0) {
      // A full buffer with no complete response: the real receive reads this
      // as a closed peer and resets.
      camera.resetStream(false);
      continue;
    }
    bytes += taken;
    size -= taken;
  }
}

// The camera's settings: the defaults, named for the log lines, with audio
// on or off.
cameraSettings fuzzSettings(bool audio) {
  cameraSettings settings;
  settings.name = "fuzz";
  settings.audioEnabled = audio;
  return settings;
}

// The state after the PLAY response, as the session leaves it, with a frame
// buffer of `frameBytes` (the depacketizer's capacity is the buffer's size).
void playing(pixelproCamera& camera, size_t frameBytes) {
  camera.TEST_assumePlaying("58D2E7A9", frameBytes);
  if (camera.depacketizer().parameterSets().empty()) {
    static const uint8_t sets[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    camera.TEST_depacketizer().TEST_assumeParameterSets(std::vector<uint8_t>(sets, sets + sizeof sets));
  }
}

}  // namespace

void rtspSession(const uint8_t* data, size_t size) {
  if (size == 0) return;
  pixelproCamera camera(1, instance().typeWord(), fuzzSettings((data[0] & 1) != 0));
  sessionFrameBytes = (data[0] & 2) != 0 ? pixelproCamera::frameBufferSize : 65536;
  int sessions = 1;
  size_t at = 1;
  while (at < size && sessions <= sessionLimit) {
    if (camera.session().playDone()) {
      // After PLAY the rest is the binary stream, taken whole in 1,400-byte receives.
      for (; at < size && camera.session().playDone(); at += 1400) receive(camera, data + at, size - at < 1400 ? size - at : 1400);
      ++sessions;  // the stream ended the session, or the input ended
      continue;
    }
    const void* mark = std::memchr(data + at, separator, size - at);
    size_t end = mark != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : size;
    const bool started = camera.session().describeDone();
    receive(camera, data + at, end - at);
    if (started && !camera.session().describeDone()) ++sessions;  // a reset ended the session
    at = end + 1;
    // Silence between receives: the session's own time-out may end it.
    activeClock->advanceMs(1000);
  }
}

void interleavedStream(const uint8_t* data, size_t size) {
  if (size == 0) return;
  static const uint32_t chunkSizes[8] = {1, 3, 7, 64, 1400, 4096, 65535, 65536};
  const uint32_t chunk = chunkSizes[data[0] & 7];
  const bool audio = (data[0] & 8) != 0;
  // Mostly a 64 KiB frame buffer, so that the size limit is within reach of
  // small inputs; bit 4 gives the real 2 MiB.
  const size_t frameBytes = (data[0] & 16) != 0 ? pixelproCamera::frameBufferSize : 65536;
  // Bit 5: every receive in the loop's shared areas, which another camera
  // scribbles over between two receives.
  const bool shared = (data[0] & 32) != 0;
  ++data;
  --size;

  {
    pixelproCamera camera(1, instance().typeWord(), fuzzSettings(audio));
    playing(camera, frameBytes);
    // In place: a read past the input is a read past the fuzzer's buffer.
    camera.parseInterleaved(data, static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size));
  }

  static std::vector<uint8_t> receiveArea(passAreas::receiveBytes), assemblyArea(passAreas::assemblyBytes);
  passAreas areas{receiveArea.data(), assemblyArea.data()};
  pixelproCamera camera(1, instance().typeWord(), fuzzSettings(audio));
  int sessions = 0;
  size_t at = 0;
  while (at < size) {
    if (!camera.session().playDone()) {
      if (++sessions > sessionLimit) break;
      playing(camera, frameBytes);
    }
    size_t length = size - at < chunk ? size - at : chunk;
    uint32_t taken = camera.takeReceived(data + at, static_cast<uint32_t>(length), shared ? &areas : nullptr);
    if (shared) {
      std::memset(receiveArea.data(), 0xA5, receiveArea.size());
      std::memset(assemblyArea.data(), 0xA5, 8192);
    }
    if (taken == 0) {
      camera.resetStream(false);  // a full buffer reads as a closed peer
      continue;
    }
    at += taken;
  }
}

bool run(const std::string& target, const uint8_t* data, size_t size) {
  void (*entry)(const uint8_t*, size_t) = nullptr;
  if (target == "host_documents") {
    entry = hostDocuments;
  } else if (target == "cgi_replies") {
    entry = cgiReplies;
  } else if (target == "rtsp_session") {
    entry = rtspSession;
  } else if (target == "interleaved") {
    entry = interleavedStream;
  } else if (target == "depth_guard") {
    entry = depthGuard;
  } else if (target == "settings_roundtrip") {
    entry = settingsRoundTrip;
  } else {
    return false;
  }
  // The plug-in's work runs on the stack the host gives Read.
  hoststack::runWithStack(hoststack::hostStackBytes, [&] { entry(data, size); });
  return true;
}

}  // namespace fuzzentry

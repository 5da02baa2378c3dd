// varnholt-host: loads the camera plug-in as a video-management server does,
// configures cameras, runs Read on its own thread, sends commands through
// Write, and records what the plug-in delivers.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "delivery/record_layout.h"
#include "host_options.h"
#include "host_system.h"
#include "recording.h"
#include "stack_thread.h"

namespace {

using entryPoint = int32_t (*)(void*, void*);

std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted = true; }

struct plugin {
  void* handle = nullptr;
  entryPoint load = nullptr, unload = nullptr, open = nullptr, close = nullptr, read = nullptr, write = nullptr,
             ioctl = nullptr;

  std::string loadLibrary(const std::string& path) {
    std::string reason;
    handle = host::loadLibrary(path, reason);
    if (handle == nullptr) return "cannot load plug-in: " + reason;
    const char* names[] = {"Load", "Unload", "Open", "Close", "Read", "Write", "IOCTL"};
    entryPoint* slots[] = {&load, &unload, &open, &close, &read, &write, &ioctl};
    for (int i = 0; i < 7; ++i) {
      *slots[i] = reinterpret_cast<entryPoint>(host::findExport(handle, names[i]));
      if (*slots[i] == nullptr) return std::string("plug-in lacks the export ") + names[i];
    }
    return "";
  }
};

// An entry point's request and reply records; fields at the offsets of
// recordLayout.
struct records {
  alignas(8) uint8_t request[256] = {};
  alignas(8) uint8_t reply[256] = {};
  void put32(uint8_t* r, size_t offset, uint32_t value) { std::memcpy(r + offset, &value, 4); }
  void put64(uint8_t* r, size_t offset, uint64_t value) { std::memcpy(r + offset, &value, 8); }
  int32_t status(size_t offset) const {
    int32_t value;
    std::memcpy(&value, reply + offset, 4);
    return value;
  }
  uint32_t replyWord(size_t offset) const {
    return static_cast<uint32_t>(reply[offset]) | static_cast<uint32_t>(reply[offset + 1]) << 8 |
           static_cast<uint32_t>(reply[offset + 2]) << 16 | static_cast<uint32_t>(reply[offset + 3]) << 24;
  }
};

// Buffers handed to the plug-in stay alive until the run ends (it releases
// them asynchronously).
std::deque<std::string> sentBuffers;

int32_t sendConfiguration(plugin& library, const std::string& text) {
  sentBuffers.push_back(text);
  const std::string& kept = sentBuffers.back();
  records r;
  r.put32(r.request, recordLayout::ioctlRequest::command, 2);
  r.put32(r.request, recordLayout::ioctlRequest::length, static_cast<uint32_t>(kept.size()));
  r.put64(r.request, recordLayout::ioctlRequest::data, reinterpret_cast<uintptr_t>(kept.data()));
  library.ioctl(r.request, r.reply);
  return r.status(recordLayout::ioctlReply::status);
}

int32_t sendCommand(plugin& library, const std::string& text) {
  sentBuffers.push_back(text);
  const std::string& kept = sentBuffers.back();
  records r;
  r.put32(r.request, recordLayout::writeRequest::length, static_cast<uint32_t>(kept.size()));
  r.put64(r.request, recordLayout::writeRequest::data, reinterpret_cast<uintptr_t>(kept.data()));
  r.put32(r.request, recordLayout::writeRequest::typeWord, 0);
  library.write(r.request, r.reply);
  return r.status(recordLayout::writeReply::status);
}

// "12 s ago" style age of a moment, or "-" when it never happened.
std::string sinceText(double at, double now) {
  if (at < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f s", now - at < 0 ? 0 : now - at);
  return text;
}

void printStatus(host::recording& recording, double elapsed, bool terminal) {
  auto cameras = recording.snapshot();
  const double now = recording.elapsed();
  if (terminal) std::printf("\033[H\033[J");
  std::printf("varnholt-host  %.0f s  %zu camera(s)\n", elapsed, cameras.size());
  std::printf("%-6s %-12s %-19s %7s %8s %6s %7s %9s  %-16s %s\n", "camera", "name", "state", "since", "frames",
              "keys", "fps", "kbit/s", "last event", "reason");
  for (const auto& entry : cameras) {
    const host::cameraStats& s = entry.second;
    std::string event = s.lastEvent.empty() ? "-" : s.lastEvent + " (" + sinceText(s.lastEventAt, now) + ")";
    std::printf("%-6u %-12.12s %-19s %7s %8llu %6llu %7.1f %9.0f  %-16s %s\n", entry.first, s.name.c_str(),
                host::stateName(s.condition.state()), sinceText(s.condition.changedAt(), now).c_str(),
                static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.keyFrames), s.fps,
                s.kbits, event.c_str(), s.condition.reason().c_str());
  }
  std::fflush(stdout);
}

// One camera's line of the summary: its counts widened once, the rates
// over the span from the first to the last frame.
struct summaryRow {
  uint32_t camera = 0;
  unsigned long long frames = 0, keyFrames = 0, audioFrames = 0, motionEvents = 0, alarmEvents = 0,
                     outputEvents = 0, connects = 0, losses = 0, bytes = 0;
  double fps = 0, kbits = 0, firstFrameS = -1.0, changedS = 0;
  const char* state = "";
  std::string reason;
  const char* advice = "";  // what to do, for a camera that delivered no video
};

summaryRow summaryRowOf(uint32_t camera, const host::cameraStats& s, double openedAt) {
  summaryRow r;
  r.camera = camera;
  r.frames = s.frames;
  r.keyFrames = s.keyFrames;
  r.audioFrames = s.audioFrames;
  r.motionEvents = s.motionEvents;
  r.alarmEvents = s.alarmEvents;
  r.outputEvents = s.outputEvents;
  r.connects = s.connects;
  r.losses = s.losses;
  r.bytes = s.videoBytes;
  double span = s.lastFrameAt > s.firstFrameAt ? s.lastFrameAt - s.firstFrameAt : 0;
  r.fps = span > 0 ? (s.frames - 1) / span : 0;
  r.kbits = span > 0 ? s.videoBytes * 8.0 / 1000.0 / span : 0;
  r.firstFrameS = s.firstFrameAt >= 0 ? s.firstFrameAt - openedAt : -1.0;
  r.changedS = s.condition.changedAt();
  r.state = host::stateName(s.condition.state());
  r.reason = s.condition.reason();
  r.advice = s.frames == 0 ? host::adviceFor(s.condition.state()) : "";
  return r;
}

void printSummaryRow(const summaryRow& r) {
  std::printf("%-6u %8llu %6llu %8.1f %9.0f %7llu %7llu %7llu %7llu %7llu  %-19s %s\n", r.camera, r.frames,
              r.keyFrames, r.fps, r.kbits, r.audioFrames, r.motionEvents, r.alarmEvents, r.outputEvents, r.losses,
              r.state, r.reason.c_str());
}

// The row's object in summary.json, after a comma unless it is the first.
std::string jsonSummaryRow(const summaryRow& r, bool first) {
  char row[512];
  std::snprintf(row, sizeof row,
                "%s{\"camera\":%u,\"frames\":%llu,\"key_frames\":%llu,\"fps\":%.2f,\"kbits\":%.1f,"
                "\"audio_frames\":%llu,\"motion_events\":%llu,\"alarm_events\":%llu,\"output_events\":%llu,"
                "\"connects\":%llu,\"losses\":%llu,\"bytes\":%llu,\"first_frame_s\":%.3f,\"changed_s\":%.3f,",
                first ? "" : ",", r.camera, r.frames, r.keyFrames, r.fps, r.kbits, r.audioFrames, r.motionEvents,
                r.alarmEvents, r.outputEvents, r.connects, r.losses, r.bytes, r.firstFrameS, r.changedS);
  return row + std::string("\"state\":\"") + host::jsonEscape(r.state) + "\",\"reason\":\"" +
         host::jsonEscape(r.reason) + "\",\"advice\":\"" + host::jsonEscape(r.advice) + "\"}";
}

std::string tsvSummaryRow(const summaryRow& r) {
  char row[512];
  std::snprintf(row, sizeof row, "%u\t%llu\t%llu\t%.1f\t%.0f\t%llu\t%llu\t%llu\t%llu\t%llu\t%s\t%.1f\t", r.camera,
                r.frames, r.keyFrames, r.fps, r.kbits, r.audioFrames, r.motionEvents, r.alarmEvents, r.outputEvents,
                r.losses, r.state, r.changedS);
  return row + (r.reason.empty() ? std::string("-") : r.reason) + "\n";
}

// Prints the summary table and writes summary.json and summary.tsv. Returns
// the numbers of the cameras that delivered no video frame.
std::vector<uint32_t> printSummary(host::recording& recording, double elapsed, const std::string& folder) {
  auto cameras = recording.snapshot();
  std::vector<uint32_t> silent;
  std::printf("\nsummary after %.1f s (output in %s): %llu settings documents, %llu log lines\n", elapsed,
              folder.c_str(), static_cast<unsigned long long>(recording.settingsDocuments()),
              static_cast<unsigned long long>(recording.logLines()));
  std::printf("%-6s %8s %6s %8s %9s %7s %7s %7s %7s %7s  %-19s %s\n", "camera", "frames", "keys", "fps", "kbit/s",
              "audio", "motion", "alarm", "relay", "lost", "state", "reason");
  std::string json = "[";
  std::string advice;  // one line for each camera that delivered no video
  std::string tsv = "camera\tframes\tkey_frames\tfps\tkbits\taudio_frames\tmotion_events\talarm_events\toutput_events\tlosses"
                    "\tstate\tchanged_s\treason\n";
  for (const auto& entry : cameras) {
    if (entry.second.frames == 0) silent.push_back(entry.first);
    const summaryRow row = summaryRowOf(entry.first, entry.second, recording.openedAt());
    printSummaryRow(row);
    json += jsonSummaryRow(row, json.size() == 1);
    tsv += tsvSummaryRow(row);
    if (*row.advice != '\0') advice += "camera " + std::to_string(row.camera) + " (" + row.state + "): " + row.advice + "\n";
  }
  if (!advice.empty()) std::printf("\nwhat to do:\n%s", advice.c_str());
  json += "]\n";
  if (FILE* file = std::fopen("summary.json", "w")) {
    std::fputs(json.c_str(), file);
    std::fclose(file);
  }
  if (FILE* file = std::fopen("summary.tsv", "w")) {
    std::fputs(tsv.c_str(), file);
    std::fclose(file);
  }
  return silent;
}

// Reads the settings file or the configuration document that the options
// name (the configuration of --camera options is built after Load, which
// gives the type word it names). False after saying why.
bool readDocuments(const host::options& options, std::string& configuration, std::string& settingsText) {
  if (!options.settingsFile.empty()) {
    std::ifstream in(options.settingsFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "varnholt-host: cannot read settings file '%s'\n", options.settingsFile.c_str());
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    settingsText = text.str();
  } else if (!options.configFile.empty()) {
    std::ifstream in(options.configFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "varnholt-host: cannot read configuration '%s'\n", options.configFile.c_str());
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    configuration = text.str();
  }
  return true;
}

// Creates the output folder, makes it the current folder (the plug-in keeps
// its settings file there) and writes the given settings file into it. The
// folder's absolute path, or empty after saying why.
std::string enterOutputFolder(const host::options& options, const std::string& settingsText) {
  std::error_code ignored;
  std::filesystem::create_directories(options.outputDir, ignored);
  std::string folder = std::filesystem::absolute(options.outputDir, ignored).string();
  if (!std::filesystem::is_directory(folder) || !host::folderIsWritable(folder)) {
    std::fprintf(stderr, "varnholt-host: output folder '%s' is not writable\n", options.outputDir.c_str());
    return std::string();
  }
  // The plug-in keeps its settings file in the current folder.
  std::error_code entered;
  std::filesystem::current_path(folder, entered);
  if (entered) {
    std::fprintf(stderr, "varnholt-host: cannot enter the output folder '%s'\n", options.outputDir.c_str());
    return std::string();
  }

  // The plug-in reads its settings file from the working folder at Open.
  if (!options.settingsFile.empty()) {
    std::ofstream out("Varnholt.xml", std::ios::binary | std::ios::trunc);
    out << settingsText;
    if (!out.flush()) {
      std::fprintf(stderr, "varnholt-host: cannot write Varnholt.xml in '%s'\n", options.outputDir.c_str());
      return std::string();
    }
  }
  return folder;
}

// Starts networking, loads the library and calls Load and Open as a host
// does; `typeWord` is the plug-in's, from Load's reply. False after saying why.
bool startPlugin(plugin& library, host::recording& recording, const std::string& pluginPath, uint32_t& typeWord) {
  std::string error;
  if (!host::startNetworking(error)) {
    std::fprintf(stderr, "varnholt-host: %s\n", error.c_str());
    return false;
  }
  error = library.loadLibrary(pluginPath);
  if (!error.empty()) {
    std::fprintf(stderr, "varnholt-host: %s\n", error.c_str());
    return false;
  }
  records load;
  load.put64(load.request, recordLayout::loadRequest::callback,
             reinterpret_cast<uintptr_t>(&host::recording::callback));
  library.load(load.request, load.reply);
  if (load.status(recordLayout::loadReply::status) != 0) {
    std::fprintf(stderr, "varnholt-host: the plug-in's Load failed\n");
    return false;
  }
  typeWord = load.replyWord(recordLayout::loadReply::typeWord);
  records open;
  recording.markOpen();
  library.open(open.request, open.reply);
  if (open.status(recordLayout::openReply::status) != 0) {
    std::fprintf(stderr, "varnholt-host: the plug-in's Open failed\n");
    return false;
  }
  return true;
}

// The first documents: the connection pacing when asked for, then the
// configuration (unless the plug-in reads a settings file): the document
// read, or the one for the --camera options, addressed with `typeWord`.
void sendStartDocuments(plugin& library, const host::options& options, const std::string& configuration,
                        uint32_t typeWord) {
  if (options.secondsPerConnect >= 0) {
    sendConfiguration(library, "<Halden Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"" +
                                   std::to_string(options.secondsPerConnect) + "\" /></Server></Servers></Halden>");
  }
  const std::string document =
      options.cameras.empty() ? configuration : host::cameraConfiguration(options.cameras, typeWord);
  if (options.settingsFile.empty() && sendConfiguration(library, document) != 0) {
    std::fprintf(stderr, "varnholt-host: the plug-in refused the configuration\n");
  }
}

// Sends the timed commands (addressed with the plug-in's `typeWord`) and
// prints the status until the duration is over or a signal came, counting
// from `start`.
void runUntilDone(plugin& library, host::recording& recording, const host::options& options, uint32_t typeWord,
                  std::chrono::steady_clock::time_point start) {
  bool terminal = !options.quiet && host::outputIsTerminal();
  auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<bool> sent(options.commands.size(), false);
  double lastSample = 0;
  double lastPlain = 0;
  while (!interrupted && (options.durationSeconds <= 0 || elapsed() < options.durationSeconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double t = elapsed();
    for (size_t i = 0; i < options.commands.size(); ++i) {
      if (sent[i] || t < options.commands[i].atSeconds) continue;
      sent[i] = true;
      if (options.commands[i].relay()) recording.noteRelayCommand(options.commands[i].camera);
      // Relay and record holds are stamped with UTC seconds at the moment they are sent.
      const long long now = static_cast<long long>(std::time(nullptr));
      const std::string document = host::commandDocument(options.commands[i], now, typeWord);
      int32_t status = sendCommand(library, document);
      if (!options.quiet && !terminal) {
        std::printf("%.1f s: %s%s\n", t, options.commands[i].label.c_str(), status == 0 ? "" : " (refused)");
      }
    }
    if (t - lastSample >= 1.0) {
      recording.sample(t - lastSample);
      lastSample = t;
      if (terminal) {
        printStatus(recording, t, true);
      } else if (!options.quiet && t - lastPlain >= 5.0) {
        printStatus(recording, t, false);
        lastPlain = t;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  host::options options;
  std::string error = host::parseOptions(argc, argv, options);
  if (!error.empty()) {
    std::fprintf(stderr, "varnholt-host: %s\n", error.c_str());
    return host::exitUsage;
  }
  if (options.help) {
    std::fputs(host::usageText, stdout);
    return host::exitDelivered;
  }
  if (options.version) {
    std::printf("varnholt-host %s\n", host::versionText);
    return host::exitDelivered;
  }

  std::string configuration;
  std::string settingsText;
  if (!readDocuments(options, configuration, settingsText)) return host::exitUsage;
  // The cameras of a configuration document or settings file: named and
  // addressed as the document says, and checked against the commands.
  std::vector<host::cameraOption> cameras =
      options.cameras.empty() ? host::camerasOfDocument(settingsText.empty() ? configuration : settingsText)
                              : options.cameras;
  error = host::checkCommands(options.commands, cameras);
  if (!error.empty()) {
    std::fprintf(stderr, "varnholt-host: %s\n", error.c_str());
    return host::exitUsage;
  }

  std::string pluginPath = options.plugin.empty() ? host::defaultPluginPath() : options.plugin;
  std::error_code ignored;
  pluginPath = std::filesystem::absolute(pluginPath, ignored).string();
  std::string folder = enterOutputFolder(options, settingsText);
  if (folder.empty()) return host::exitRunError;

  host::recording recording;
  if (!recording.open(folder, options.discard, error)) {
    std::fprintf(stderr, "varnholt-host: %s\n", error.c_str());
    return host::exitRunError;
  }
  for (const host::cameraOption& camera : cameras) {
    recording.noteCamera(camera.number, camera.name, host::controlName(camera.address, camera.port));
  }
  host::recording::current = &recording;

  plugin library;
  uint32_t typeWord = 0;
  if (!startPlugin(library, recording, pluginPath, typeWord)) return host::exitRunError;
  sendStartDocuments(library, options, configuration, typeWord);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Read runs on a thread with the stack a Windows host gives it.
  hoststack::stackThread reader(hoststack::hostStackBytes, [&library] {
    records r;
    r.request[recordLayout::readRequest::readFlag] = 1;
    library.read(r.request, r.reply);
  });
  auto start = std::chrono::steady_clock::now();
  runUntilDone(library, recording, options, typeWord, start);

  recording.stopping();
  records closeRecords;
  library.close(closeRecords.request, closeRecords.reply);
  reader.join();
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  records unload;
  library.unload(unload.request, unload.reply);
  host::recording::current = nullptr;
  recording.close();
  host::stopNetworking();
  std::vector<uint32_t> silent = printSummary(recording, total, folder);
  if (!silent.empty()) {
    std::string numbers;
    for (uint32_t number : silent) numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
    std::fprintf(stderr, "varnholt-host: %zu camera(s) delivered no video: %s\n", silent.size(), numbers.c_str());
    return host::exitSilentCamera;
  }
  return host::exitDelivered;
}

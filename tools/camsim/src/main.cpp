// camsim: runs a fleet of simulated cameras on 127.0.0.1 until a signal or
// the --duration ends, then prints what each camera did.
#include "camsim/fleet.h"
#include "command_line.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#ifndef CAMSIM_VERSION
// Builds can pass CAMSIM_VERSION as a string literal; without it --version prints "camsim
// unknown".
#define CAMSIM_VERSION "unknown"
#endif

namespace {

// Set by onSignal and polled by main's wait loop every 50 ms, so a signal ends the run within
// about that time; it is atomic because the handler can interrupt the main thread in the middle of
// a load.
std::atomic<bool> gStop{false};

// Does nothing but the atomic store; the actual stop happens on the main thread once the wait loop
// sees the flag.
void onSignal(int) { gStop.store(true); }

// The clip that camsim streams unless --clip names one: this file beside the
// program, as the release archive and the build folder hold it. No path of
// the building machine is compiled in.
const char* const kClipName = "clip-320x240-25fps.h264";

// Looks for kClipName in the folder of the running executable through /proc/self/exe, so the
// result does not depend on the working directory. Returns an empty string when the link can't be
// read or the file isn't readable, and main then demands --clip.
std::string clipBesideProgram() {
  char self[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  std::string path(self, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  // Keeps everything up to and including the last slash, e.g. "/opt/camsim/bin/camsim" becomes
  // "/opt/camsim/bin/clip-320x240-25fps.h264"; without a slash only the bare name remains, which
  // access then checks relative to the working directory.
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kClipName;
  return ::access(path.c_str(), R_OK) == 0 ? path : "";
}

// The %s fields take the default clip name and the default credentials, and the fault names come
// from allFaults, so the help text follows what the program accepts.
void usage(FILE* out) {
  std::fprintf(out,
               "usage: camsim --cameras N [options]\n"
               "Simulated network cameras on 127.0.0.1, each with a CGI endpoint and an RTSP server.\n"
               "\n"
               "  --cameras N           number of cameras (required, 1..4096)\n"
               "  --clip PATH           Annex B H.264 clip to stream (default: %s beside camsim;\n"
               "                        without it --clip is needed);\n"
               "                        {n} in PATH stands for the camera number: one clip per camera\n"
               "  --fps F               frame rate of the stream (default 25)\n"
               "  --packetization LIST  comma-separated fu-a, single-nal, stap-a, given to the cameras\n"
               "                        in turn (camera 1 the first, and round again); default fu-a:\n"
               "                        every slice as FU-A; single-nal: slices that fit one packet as\n"
               "                        they are, SPS and PPS in-band; stap-a: the same with SPS and\n"
               "                        PPS in one STAP-A (several slices per picture: a clip made so)\n"
               "  --framing LIST        comma-separated framings given to the cameras in turn, each\n"
               "                        family (the default) or names joined by +: aud (a delimiter\n"
               "                        first in every picture), sei (an SEI before the SPS of key\n"
               "                        frames), no-marker, padding, csrc (two CSRC entries),\n"
               "                        no-sdp-sets, size-change (at the second key frame, the\n"
               "                        --second-clip with its SPS and PPS in-band once)\n"
               "  --second-clip PATH    the clip of another picture size that size-change goes to\n"
               "  --audio, --no-audio   whether cameras start with audio on (default on)\n"
               "  --user U              user name the cameras expect (default %s)\n"
               "  --password P          password the cameras expect (default %s)\n"
               "  --model M             model name reported by system.info (default ZN-C2M)\n"
               "  --motion-period MS    motion on for 2/5 of every MS milliseconds; 0 = never (default 5000)\n"
               "  --alarm-period MS     alarm input toggles every MS milliseconds; 0 = never (default 7000)\n"
               "  --fault NAME[=CAM]    switch a fault on for camera CAM (1 to N), or for all; may repeat\n"
               "  --fault-after N       access units before a one-time fault fires (default 10)\n"
               "  --ports-file PATH     write \"<camera> <httpPort> <rtspPort>\" lines to PATH\n"
               "  --camera-options PATH write varnholt-host's option for each camera to PATH, one per\n"
               "                        line (\"--camera=1=USER:PASS@127.0.0.1:PORT\"), once listening\n"
               "  --duration SECONDS    stop after this long (default: run until SIGINT/SIGTERM)\n"
               "  --drain SECONDS       at the stop, send no new media but let queued output go out\n"
               "                        for up to this long before closing (default 0)\n"
               "  --setup S:KEY=VALUE   a setup value of every camera, e.g. network.service:rtspport=8554\n"
               "                        (the RTSP port the cameras report); may repeat\n"
               "  --session-timeout S[=CAM]  announce timeout=S in SETUP and end a playing session that\n"
               "                        sends no request and no RTCP for S seconds (default: timeout=60,\n"
               "                        not enforced)\n"
               "  --digest MODE[=CAM]   Digest-only login on CGI and RTSP: md5, md5-noqop, sha256,\n"
               "                        sha256-noqop (default basic)\n"
               "  --stale-every N[=CAM] with --digest: every N-th right answer is refused as stale\n"
               "                        with a new nonce\n"
               "  --server-requests MS[=CAM]  while playing, send a SET_PARAMETER request between the\n"
               "                        frames every MS milliseconds\n"
               "  --lenient             answer any usable request form (for FFmpeg, GStreamer);\n"
               "                        by default a CGI or RTSP request that differs from what\n"
               "                        a camera of this family accepts is answered 400 and counted\n"
               "  --version             print the release version\n"
               "  --help                show this text\n"
               "\n"
               "Cameras are numbered from 1 in the output, the ports file and --fault.\n"
               "\n"
               "faults:",
               kClipName,
               camsim::defaultUsername().c_str(), camsim::defaultPassword().c_str());
  // Each fault name goes after a space on the "faults:" line, which the newline below ends.
  for (camsim::Fault f : camsim::allFaults()) std::fprintf(out, " %s", camsim::faultName(f));
  std::fprintf(out, "\n");
}

// varnholt-host's options for every camera of the fleet, one per line
// ("--camera=1=ADMIN:5813@127.0.0.1:40123"), written beside the target and
// renamed over it, so that a script waiting for the file never reads half.
bool writeCameraOptions(const camsim::Fleet& fleet, const camsim::FleetOptions& options, const std::string& path) {
  // Written to PATH.tmp first, which rename then moves over PATH in one step.
  const std::string temporary = path + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return false;
  bool ok = true;
  for (int i = 0; i < fleet.cameras(); ++i) {
    // The "&& ok" after the call keeps writing every line after a failed one while still
    // remembering the failure.
    ok = std::fprintf(f, "--camera=%d=%s:%s@127.0.0.1:%u\n", i + 1, options.username.c_str(),
                      options.password.c_str(), fleet.httpPort(i)) > 0 && ok;
  }
  // fclose is checked because buffered output can fail only when it is flushed here.
  ok = std::fclose(f) == 0 && ok;
  // Renames only when every write and the close succeeded, so PATH never holds a partial list.
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed so no stale PATH.tmp is left behind.
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// Usage errors exit with status 2, while failures to start the fleet or write a file return 1 from
// main.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "camsim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  camsim::CommandLine commandLine;
  // An empty problem string means the command line parsed; any text is the message that fail
  // prints.
  const std::string problem = camsim::parseCommandLine(argc, argv, commandLine);
  if (!problem.empty()) fail(problem);
  if (commandLine.help) {
    usage(stdout);
    return 0;
  }
  if (commandLine.version) {
    std::printf("camsim %s\n", CAMSIM_VERSION);
    return 0;
  }
  camsim::FleetOptions& options = commandLine.fleet;
  const std::string& portsFile = commandLine.portsFile;
  const double duration = commandLine.duration;
  const double drain = commandLine.drain;
  // A clip given with --clip wins; only without one is the file beside the program tried.
  if (options.clipPath.empty()) options.clipPath = clipBesideProgram();
  if (options.clipPath.empty()) fail(std::string("--clip is required: no ") + kClipName + " beside camsim");

  // Handlers go in first, so a signal that arrives once the ports are known
  // always gets the clean stop.
  struct sigaction sa {};
  // The sigaction struct was zero-initialised, so no flags are set beyond the handler.
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignoring SIGPIPE turns a write to a socket the client closed into an error return instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  camsim::Fleet fleet(options);
  // start binds the listeners and loads the clip; its error text is read from lastError.
  if (!fleet.start()) {
    std::fprintf(stderr, "camsim: %s\n", fleet.lastError().c_str());
    return 1;
  }
  const camsim::Clip& clip = fleet.clip();
  // The clip summary and every camera's ports go to stdout before any file is written.
  std::printf("camsim: %d camera(s), clip %dx%d, %zu frames (%zu key), %s\n", fleet.cameras(), clip.width,
              clip.height, clip.units.size(), clip.keyFrames(), options.clipPath.c_str());
  for (int i = 0; i < fleet.cameras(); ++i)
    std::printf("camera %d http %u rtsp %u\n", i + 1, fleet.httpPort(i), fleet.rtspPort(i));
  // Flushed so that a parent reading stdout through a pipe sees the ports now rather than at exit.
  std::fflush(stdout);
  // Each file failure stops the fleet before returning 1, so its threads and sockets are shut down
  // first.
  if (!portsFile.empty() && !fleet.writePortsFile(portsFile)) {
    std::fprintf(stderr, "camsim: cannot write %s: %s\n", portsFile.c_str(), std::strerror(errno));
    fleet.stop();
    return 1;
  }
  const std::string& cameraOptions = commandLine.cameraOptionsFile;
  if (!cameraOptions.empty() && !writeCameraOptions(fleet, options, cameraOptions)) {
    std::fprintf(stderr, "camsim: cannot write %s: %s\n", cameraOptions.c_str(), std::strerror(errno));
    fleet.stop();
    return 1;
  }

  // With a duration of 0 or less, end is never consulted and the loop waits for a signal only.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(duration);
  // Polls every 50 ms rather than blocking, so both the signal flag and the deadline are noticed
  // within that time.
  while (!gStop.load() && (duration <= 0 || std::chrono::steady_clock::now() < end))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // drain makes the cameras stop producing new media while queued output keeps going out; the
  // sleep gives that the requested seconds before stop closes everything.
  if (drain > 0) {
    fleet.drain();
    std::this_thread::sleep_for(std::chrono::duration<double>(drain));
  }
  // Counters are read after stop, so the table shows final values.
  fleet.stop();

  std::printf("camera  access-units  audio-packets  cgi-requests  rtsp-sessions  skipped-frames  video-bytes"
              "  bad-cgi  bad-rtsp\n");
  // Sum of form-rejected CGI and RTSP requests across all cameras.
  uint64_t bad = 0;
  std::vector<std::string> reasons;
  for (int i = 0; i < fleet.cameras(); ++i) {
    camsim::CameraCounters c = fleet.counters(i);
    std::printf("%6d  %12llu  %13llu  %12llu  %13llu  %14llu  %11llu  %7llu  %8llu\n", i + 1,
                static_cast<unsigned long long>(c.accessUnits), static_cast<unsigned long long>(c.audioPackets),
                static_cast<unsigned long long>(c.cgiRequests), static_cast<unsigned long long>(c.rtspSessions),
                static_cast<unsigned long long>(c.skippedFrames), static_cast<unsigned long long>(c.videoBytes),
                static_cast<unsigned long long>(c.badCgiRequests),
                static_cast<unsigned long long>(c.badRtspRequests));
    bad += c.badCgiRequests + c.badRtspRequests;
    // Keeps the first ten rejection texts in camera order; later ones are not printed but are
    // still counted in bad.
    for (const std::string& r : c.rejections)
      if (reasons.size() < 10) reasons.push_back(r);
  }
  // Rejections are reported whenever there were any; the all-clear line is printed only without
  // --lenient, where the form check actually ran.
  if (bad > 0) {
    std::printf("camsim: %llu request(s) refused for their form; the first:\n", static_cast<unsigned long long>(bad));
    for (const std::string& r : reasons) std::printf("%s\n", r.c_str());
  } else if (!options.lenient) {
    std::printf("camsim: every request had the camera's form\n");
  }
  return 0;
}

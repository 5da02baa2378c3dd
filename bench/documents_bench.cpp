// Cost of the host documents at fleet sizes: applying a configuration that
// names N cameras, and one settings rewrite with N cameras, whole and by step.
//
// Every camera is described as a settings file describes a camera that has
// answered its setup queries (capabilities, image values, codec channel,
// motion window, inputs and outputs), so the documents have their real size:
// about 2.4 KB of settings text per camera.
//
// ApplySettingsFile/N     parse the settings file text and apply it to a fresh
//                         manager, as Open does: N devices are created and
//                         configured, and the settings are rewritten once.
// ApplyUnchanged/N        a host document naming the same N cameras applied
//                         again: parse and configure, nothing changes.
// SettingsRewrite/N       rewriteSettings: build, print, safe save (real files
//                         in a temporary folder, flushed to storage), send;
//                         wall time, since the loop waits for the storage.
// SettingsRewriteInMemory/N  the same with a file system in memory, so only
//                         the plug-in's own work is timed.
// SettingsBuild/N, SettingsPrint/N, SettingsPrintOneLine/N
//                         the steps on their own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "delivery/host_channel.h"
#include "hostdoc/configuration.h"
#include "hostdoc/settings_file.h"
#include "manager/ip_manager.h"
#include "platform/platform_files.h"
#include "support/xml_document.h"

namespace {

const char* const deviceTemplate = R"(<Device Number="%d" Enabled="1" ipAddress="127.0.0.1" username="ADMIN" password="5813" Port="%d" Name="ZN-C2M" Serial="02:43:53:00:%02x:%02x" Firmware="2.1.0">
  <Audio Inputs="1"><Input Number="0" Name="Audio" /></Audio>
  <Video Inputs="1">
    <Input Number="0" Name="Camera" Brightness="50" Contrast="50" Saturation="50" Hue="50" Sharpness="46">
      <DigPTZ><Presets MaxPresets="16" /></DigPTZ>
      <Schedule><Entry FirstHour="0" LastHour="167" Record="1" /></Schedule>
      <Motion PreMotion="1000" PostMotion="1000" />
      <Mirror Steps="0,1,2,3" Value="0" />
      <Focus />
    </Input>
  </Video>
  <Codec MinStandard="5" MaxStandard="5">
    <Resolution Name="5M" Width="2592" Height="1944" />
    <Resolution Name="1080P" Width="1920" Height="1080" />
    <Resolution Name="SXGA" Width="1280" Height="1024" />
    <Resolution Name="XGA" Width="1024" Height="768" />
    <Resolution Name="720P" Width="1280" Height="720" />
    <Resolution Name="4CIF" Width="704" Height="576" />
    <Resolution Name="VGA" Width="640" Height="480" />
    <Resolution Name="CIF" Width="352" Height="288" />
    <Resolution Name="QVGA" Width="320" Height="240" />
    <Framerate Steps="2.1,2.3,2.5,2.8,3.1,3.6,4.2,5,6.3,8.3,12.5,25" />
    <Encoder Number="0" Running="1">
      <Channel Number="0" Enabled="1" Width="1280" Height="720" Standard="5" Framerate="25" Quality="6" ID="%d" MotionWindows="4" MotionIncludeOnly="1">
        <Motion Left="0" Top="0" Right="10000" Bottom="10000" Exclude="0" Sensitivity="50" Percentage="0" />
      </Channel>
      <AudioChannel Number="0" Enabled="1" Standard="0" SampleRate="8000" BufSizeSamples="1024" ID="%d" />
    </Encoder>
  </Codec>
  <Trigger Inputs="1" Outputs="1">
    <Input Number="0" Name="Trigger" NormallyClosed="0" />
    <Output Number="0" Relay="0" Name="Alarm" NormallyLow="0" />
  </Trigger>
</Device>
)";

// A settings file (Delta 0) or host document (Delta 1) naming `cameras` cameras.
std::string fleetDocument(int cameras, bool settingsFile) {
  std::string text = settingsFile ? "<?xml ?>\n<Halden Delta=\"0\">\n<Devices ID=\"4325376\" SecondsPerConnect=\"300\">\n"
                                  : "<?xml ?>\n<Halden Delta=\"1\">\n<Devices ID=\"4325376\">\n";
  std::string device(4096, '\0');
  for (int number = 1; number <= cameras; ++number) {
    int length = std::snprintf(device.data(), device.size(), deviceTemplate, number, 20000 + number, number >> 8,
                               number & 0xFF, 0x420000 | (number << 8), 0x420010 | (number << 8));
    text.append(device.data(), static_cast<size_t>(length));
  }
  text += "</Devices>\n</Halden>\n";
  return text;
}

int32_t sinkHost(void*, void*) { return 0; }

// Keeps the settings file and its temporaries in memory.
class memoryFiles : public platform::fileSystem {
 public:
  int createExclusive(const std::string& path, handle& file) override {
    files_[path].clear();
    open_ = path;
    file = 1;
    return 0;
  }
  int write(handle, const void* data, uint32_t size, uint32_t& written) override {
    files_[open_].append(static_cast<const char*>(data), size);
    written = size;
    return 0;
  }
  int flush(handle) override { return 0; }
  int renameHeld(handle, const std::string& from, const std::string& to) override { return rename(from, to); }
  int removeHeld(handle, const std::string& path) override { return remove(path); }
  int close(handle) override { return 0; }
  int rename(const std::string& from, const std::string& to) override {
    auto found = files_.find(from);
    if (found == files_.end()) return ENOENT;
    files_[to] = std::move(found->second);
    files_.erase(from);
    return 0;
  }
  int remove(const std::string& path) override { return files_.erase(path) != 0 ? 0 : ENOENT; }
  int readAll(const std::string& path, std::string& contents) override {
    auto found = files_.find(path);
    if (found == files_.end()) return ENOENT;
    contents = found->second;
    return 0;
  }
  bool isMissing(int error) const override { return error == ENOENT; }

 private:
  std::map<std::string, std::string> files_;
  std::string open_;
};

// Runs the benchmark in a fresh temporary folder (the settings file lives in
// the current folder) and removes it afterwards.
class scratchFolder {
 public:
  scratchFolder() {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "varnholt-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      std::filesystem::current_path(path_);
    }
  }
  ~scratchFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

xmlDocument parsed(const std::string& text) {
  xmlDocument document;
  document.parseText(text.data(), text.size());
  return document;
}

// A manager holding `cameras` configured cameras.
std::unique_ptr<ipManager> configuredManager(int cameras) {
  auto manager = std::make_unique<ipManager>();
  applyConfiguration(*manager, parsed(fleetDocument(cameras, true)), true, readClock(manager->settings()));
  return manager;
}

bool countCameras(benchmark::State& state, ipManager& manager) {
  int present = 0;
  for (uint32_t number = 1; number <= ipManager::deviceSlots; ++number) present += manager.deviceAt(number) != nullptr;
  if (present != state.range(0)) {
    state.SkipWithError("the configuration did not create every camera");
    return false;
  }
  return true;
}

void ApplySettingsFile(benchmark::State& state) {
  setHostCallback(sinkHost);
  scratchFolder folder;
  std::string text = fleetDocument(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<ipManager>();
    state.ResumeTiming();
    xmlDocument document;
    document.parseText(text.data(), text.size());
    applyConfiguration(*manager, document, true, readClock(manager->settings()));
    state.PauseTiming();
    if (!countCameras(state, *manager)) return;
    manager.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ApplyUnchanged(benchmark::State& state) {
  setHostCallback(sinkHost);
  scratchFolder folder;
  auto manager = configuredManager(static_cast<int>(state.range(0)));
  if (!countCameras(state, *manager)) return;
  std::string text = fleetDocument(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    xmlDocument document;
    document.parseText(text.data(), text.size());
    applyConfiguration(*manager, document, false, readClock(manager->settings()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void rewrite(benchmark::State& state, bool inMemory) {
  setHostCallback(sinkHost);
  scratchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  memoryFiles memory;
  if (inMemory) platform::installFileSystem(&memory);
  auto manager = configuredManager(static_cast<int>(state.range(0)));
  if (countCameras(state, *manager)) {
    for (auto _ : state) rewriteSettings(*manager);
  }
  platform::installFileSystem(nullptr);
}

void SettingsRewrite(benchmark::State& state) { rewrite(state, false); }
void SettingsRewriteInMemory(benchmark::State& state) { rewrite(state, true); }

void SettingsBuild(benchmark::State& state) {
  setHostCallback(sinkHost);
  scratchFolder folder;
  auto manager = configuredManager(static_cast<int>(state.range(0)));
  if (!countCameras(state, *manager)) return;
  for (auto _ : state) {
    xmlDocument document;
    buildSettingsDocument(*manager, document);
    benchmark::DoNotOptimize(document.FirstChild());
  }
}

void print(benchmark::State& state, bool indented) {
  setHostCallback(sinkHost);
  scratchFolder folder;
  auto manager = configuredManager(static_cast<int>(state.range(0)));
  if (!countCameras(state, *manager)) return;
  xmlDocument document;
  buildSettingsDocument(*manager, document);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = indented ? document.printIndented() : document.printOneLine();
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void SettingsPrint(benchmark::State& state) { print(state, true); }
void SettingsPrintOneLine(benchmark::State& state) { print(state, false); }

BENCHMARK(ApplySettingsFile)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ApplyUnchanged)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsRewrite)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SettingsRewriteInMemory)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsBuild)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsPrint)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(SettingsPrintOneLine)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

// varnholt-host's frame path: its recording's callback handed video frame
// records as the plug-in delivers them with --discard (one record per access
// unit, the device byte in the type word, a key frame every 25th), over N
// cameras in turn. What a frame costs the host beside the plug-in's own work.
//
// HostFrameDiscard/N   N cameras.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/record_layout.h"
#include "recording.h"

namespace {

namespace layout = recordLayout::hostRecord;

void put32(uint8_t* record, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
void put64(uint8_t* record, size_t offset, uint64_t value) {
  put32(record, offset, static_cast<uint32_t>(value));
  put32(record, offset + 4, static_cast<uint32_t>(value >> 32));
}

void HostFrameDiscard(benchmark::State& state) {
  const uint32_t cameras = static_cast<uint32_t>(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("varnholt-host-frame-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  host::recording recording;
  std::string reason;
  if (!recording.open(folder.string(), true, reason)) {
    state.SkipWithError(reason.c_str());
    return;
  }
  host::recording::current = &recording;
  const std::vector<uint8_t> unit(10000, 0x41);
  std::vector<std::array<uint8_t, layout::bytes>> records(cameras * 25);
  for (size_t i = 0; i < records.size(); ++i) {
    uint8_t* record = records[i].data();
    const uint32_t camera = static_cast<uint32_t>(i % cameras) + 1;
    put32(record, layout::size, layout::bytes);
    put32(record, layout::version, 1);
    put32(record, layout::length, static_cast<uint32_t>(unit.size()));
    put64(record, layout::data, reinterpret_cast<uintptr_t>(unit.data()));
    put32(record, layout::typeWord, 0x420000 | (camera & 0xFF) << 8);
    put32(record, layout::kind, 1);
    put32(record, layout::formatWord, 0x1000040);
    record[layout::frameType] = i / cameras == 0 ? 1 : 2;
  }
  uint8_t status[12] = {};
  size_t next = 0;
  for (auto _ : state) {
    host::recording::callback(records[next].data(), status);
    if (++next == records.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  host::recording::current = nullptr;
  recording.close();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(HostFrameDiscard)->Arg(16)->Arg(256);

}  // namespace

// Cost of receiving a large device list: our stream decoder (structure scan,
// msgpack-c unpack) plus strict conversion into records, against msgpack-c's
// own unpack of the same bytes and against msgpack-c's unpack plus its own
// conversion into the same records. Prints the figures at the end, with the
// default allocator and with a warm heap, each row in a fresh process of its
// own; the goal is at most 1.2 of the bare unpack with the default
// allocator.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "sdk/msg/msg_fields.h"
#include "sdk/msg/msg_stream_unpacker.h"

namespace tavrin {
namespace {

// Shaped like a device entry of the device-list answer.
struct Device {
  std::string cid, alias;
  int32_t unused1 = 0, unused2 = 0;
  std::string hasText;
  int32_t os = 0, netType = 0;
  std::string netName, version;
  int32_t hasSdcard = 0, sdcardError = 0, unused3 = 0;
  float signal = 0;
  int32_t unused4 = 0;
  int64_t lastSeen = 0;
  int32_t number = 0;
  uint32_t flags = 0;
  uint8_t level = 0;
  static constexpr auto Fields() {
    using D = Device;
    return MsgFields(&D::cid, &D::alias, &D::unused1, &D::unused2, &D::hasText, &D::os,
                     &D::netType, &D::netName, &D::version, &D::hasSdcard, &D::sdcardError,
                     &D::unused3, &D::signal, &D::unused4, &D::lastSeen, &D::number, &D::flags,
                     &D::level);
  }
};

struct DevGroup {
  int32_t unused = 0, value1 = 0, value2 = 0, value3 = 0;
  std::string name;
  int32_t value4 = 0;
  std::vector<Device> devices;
  static constexpr auto Fields() {
    return MsgFields(&DevGroup::unused, &DevGroup::value1, &DevGroup::value2, &DevGroup::value3,
                     &DevGroup::name, &DevGroup::value4, &DevGroup::devices);
  }
};

struct DevListRsp : MsgHeader {
  DevListRsp() : MsgHeader(1029) {}
  int32_t ret = 0;
  std::string text;
  int32_t count = 0;
  std::vector<DevGroup> groups;
  static constexpr auto Fields() {
    return MsgFields(&DevListRsp::ret, &DevListRsp::text, &DevListRsp::count, &DevListRsp::groups);
  }
};

// The same layout in msgpack-c's own adaptors, for its as<> conversion.
struct PeerDevice {
  std::string cid, alias;
  int32_t unused1 = 0, unused2 = 0;
  std::string hasText;
  int32_t os = 0, netType = 0;
  std::string netName, version;
  int32_t hasSdcard = 0, sdcardError = 0, unused3 = 0;
  float signal = 0;
  int32_t unused4 = 0;
  int64_t lastSeen = 0;
  int32_t number = 0;
  uint32_t flags = 0;
  uint8_t level = 0;
  MSGPACK_DEFINE(cid, alias, unused1, unused2, hasText, os, netType, netName, version, hasSdcard,
                 sdcardError, unused3, signal, unused4, lastSeen, number, flags, level);
};

struct PeerDevGroup {
  int32_t unused = 0, value1 = 0, value2 = 0, value3 = 0;
  std::string name;
  int32_t value4 = 0;
  std::vector<PeerDevice> devices;
  MSGPACK_DEFINE(unused, value1, value2, value3, name, value4, devices);
};

struct PeerDevListRsp {
  int32_t msgId = 0;
  std::string caller, callee;
  int32_t ret = 0;
  std::string text;
  int32_t count = 0;
  std::vector<PeerDevGroup> groups;
  MSGPACK_DEFINE(msgId, caller, callee, ret, text, count, groups);
};

std::string MakeDeviceList() {
  DevListRsp rsp;
  rsp.caller = "u0123456789";
  rsp.count = 1000;
  rsp.groups.resize(1);
  rsp.groups[0].name = "home";
  for (int i = 0; i < 1000; ++i) {
    Device d;
    char buf[64];
    std::snprintf(buf, sizeof buf, "QZT%013d", 5000000 + i);
    d.cid = buf;
    std::snprintf(buf, sizeof buf, "Front door %04d", i);
    d.alias = buf;
    d.hasText = (i % 3) ? "x" : "";
    d.os = 4 + i % 4;
    d.netType = i % 3;
    d.netName = "HomeWifi-5G-Ext";
    d.version = "3.2.1.1234";
    d.hasSdcard = 1;
    d.sdcardError = i % 2;
    d.signal = 0.25f * static_cast<float>(i % 9);
    d.lastSeen = 1700000000000LL + i;
    d.number = 70000 + i;
    d.flags = 0xfffff000u + static_cast<uint32_t>(i);
    d.level = static_cast<uint8_t>(i);
    rsp.groups[0].devices.push_back(d);
  }
  return PackMsg(rsp);
}

const std::string& Bytes() {
  static const std::string bytes = MakeDeviceList();
  return bytes;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes().size()));
}

void BM_MsgpackCUnpack(benchmark::State& state) {
  const std::string& bytes = Bytes();
  for (auto _ : state) {
    msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(handle.get().via.array.size);
  }
  SetBytes(state);
}

void BM_TavrinDecodeAndConvert(benchmark::State& state) {
  const std::string& bytes = Bytes();
  // One unpacker for the run, as a connection keeps one for its lifetime.
  MsgStreamUnpacker unpacker;
  for (auto _ : state) {
    unpacker.Feed(bytes.data(), bytes.size());
    msgpack::object_handle handle;
    if (unpacker.Next(handle) != MsgDecodeStatus::kObject) state.SkipWithError("decode failed");
    DevListRsp rsp = UnpackMsg<DevListRsp>(handle.get());
    benchmark::DoNotOptimize(rsp.groups[0].devices.data());
    unpacker.Recycle(handle);
  }
  SetBytes(state);
}

BENCHMARK(BM_MsgpackCUnpack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavrinDecodeAndConvert)->Unit(benchmark::kMicrosecond);

// msgpack-c's unpack, our decode alone, our decode plus conversion, and the
// fair peer (msgpack-c's unpack plus its own conversion into records of the
// same layout), timed alternately round by round so load from other
// processes falls on all alike; ratios are of the medians.
void PrintRatios(int rounds) {
  const std::string& bytes = Bytes();
  MsgStreamUnpacker unpacker;
  std::vector<double> reference, decode, full, peer;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = bench::Clock::now();
    {
      msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
      benchmark::DoNotOptimize(handle.get().via.array.size);
    }
    const auto t1 = bench::Clock::now();
    {
      unpacker.Feed(bytes.data(), bytes.size());
      msgpack::object_handle handle;
      unpacker.Next(handle);
      benchmark::DoNotOptimize(handle.get().via.array.size);
      unpacker.Recycle(handle);
    }
    const auto t2 = bench::Clock::now();
    {
      unpacker.Feed(bytes.data(), bytes.size());
      msgpack::object_handle handle;
      unpacker.Next(handle);
      DevListRsp rsp = UnpackMsg<DevListRsp>(handle.get());
      benchmark::DoNotOptimize(rsp.groups[0].devices.data());
      unpacker.Recycle(handle);
    }
    const auto t3 = bench::Clock::now();
    {
      msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
      PeerDevListRsp rsp = handle.get().as<PeerDevListRsp>();
      benchmark::DoNotOptimize(rsp.groups[0].devices.data());
    }
    const auto t4 = bench::Clock::now();
    reference.push_back(bench::Ms(t0, t1) * 1000);
    decode.push_back(bench::Ms(t1, t2) * 1000);
    full.push_back(bench::Ms(t2, t3) * 1000);
    peer.push_back(bench::Ms(t3, t4) * 1000);
  }
  const bench::Figures ref = bench::PrintFigures("msgpack-c unpack", reference, "us");
  const bench::Figures dec = bench::PrintFigures("our decode", decode, "us");
  const bench::Figures all = bench::PrintFigures("our decode+convert", full, "us");
  const bench::Figures fair = bench::PrintFigures("msgpack-c unpack+as<>", peer, "us");
  bench::PrintRatio("decode / msgpack-c unpack", dec, ref);
  bench::PrintRatio("decode+convert / msgpack-c unpack (goal <= 1.2)", all, ref);
  bench::PrintRatio("decode+convert / msgpack-c unpack+as<> (same work)", all, fair);
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per message on each path, counted in an untimed pass: where
// freed memory goes back to the kernel they, not the parsing, set the times.
void PrintPageFaults(int rounds) {
  const std::string& bytes = Bytes();
  MsgStreamUnpacker unpacker;
  long reference = 0, full = 0;
  for (int i = 0; i < rounds; ++i) {
    const long f0 = MinorFaults();
    {
      msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
      benchmark::DoNotOptimize(handle.get().via.array.size);
    }
    const long f1 = MinorFaults();
    {
      unpacker.Feed(bytes.data(), bytes.size());
      msgpack::object_handle handle;
      unpacker.Next(handle);
      DevListRsp rsp = UnpackMsg<DevListRsp>(handle.get());
      benchmark::DoNotOptimize(rsp.groups[0].devices.data());
      unpacker.Recycle(handle);
    }
    const long f2 = MinorFaults();
    reference += f1 - f0;
    full += f2 - f1;
  }
  std::printf("page faults per message: msgpack-c unpack %.1f, decode+convert %.1f\n",
              static_cast<double>(reference) / rounds, static_cast<double>(full) / rounds);
}

// Each heap row in a process of its own, started afresh for it: glibc's
// trim and mmap thresholds move with what the process freed before, so a
// row run after others would measure their history rather than the code.
// The rows alternate, each kind run kRowRuns times.
constexpr int kRowRuns = 3;
constexpr char kDefaultHeapRow[] = "--default-heap-row";
constexpr char kWarmHeapRow[] = "--warm-heap-row";

void DefaultHeapRow() {
  std::printf("-- default allocator, fresh process (freed memory returned to the kernel each round)\n");
  PrintRatios(400);
  PrintPageFaults(50);
}

// A long-running client's heap stays warm; with trimming off, page faults
// (costly on virtual machines) no longer dominate both sides.
void WarmHeapRow() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  std::printf("-- warm heap (no trimming), fresh process\n");
  PrintRatios(400);
  PrintPageFaults(50);
}

// Runs this program again with `row` as its only argument and waits for it.
bool RunRowInFreshProcess(const char* row) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl("/proc/self/exe", "msgpack_decode_bench", row, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], tavrin::kDefaultHeapRow) == 0) {
    tavrin::DefaultHeapRow();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], tavrin::kWarmHeapRow) == 0) {
    tavrin::WarmHeapRow();
    return 0;
  }
  tavrin::bench::PrintLoadAverage("start");
  benchmark::Initialize(&argc, argv);
  std::printf("device list: %zu bytes, 1000 entries\n", tavrin::Bytes().size());
  benchmark::RunSpecifiedBenchmarks();
  for (int run = 0; run < tavrin::kRowRuns; ++run) {
    // Which row goes first alternates, so neither always follows the other.
    const bool defaultFirst = run % 2 == 0;
    const char* first = defaultFirst ? tavrin::kDefaultHeapRow : tavrin::kWarmHeapRow;
    const char* second = defaultFirst ? tavrin::kWarmHeapRow : tavrin::kDefaultHeapRow;
    if (!tavrin::RunRowInFreshProcess(first) || !tavrin::RunRowInFreshProcess(second)) {
      std::fprintf(stderr, "a row's process failed\n");
      return 1;
    }
  }
  tavrin::bench::PrintLoadAverage("end");
  benchmark::Shutdown();
  return 0;
}

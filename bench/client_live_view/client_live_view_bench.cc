// What a live view costs the whole client: the tavrin program itself (this
// build's release program, and any other given on the command line, measured
// in alternating rounds) signed in by itself to the stand-in cloud and
// showing camera 300's live view, 320x240 at 10 pictures a second from
// tavrin_camera through the stand-in relays, on an Xvfb of the benchmark's
// own. The client and the X server share two cores with two busy processes,
// as on a loaded desktop; the stand-ins stand for machines elsewhere and run
// beside them. Once the first picture is shown and has settled, the client's
// CPU (every thread's run time, from /proc) over a steady window is taken as
// a share of one core, with its page faults per picture; the threads that
// wake most are listed with their wake-ups a second. Median, minimum and
// maximum over the rounds, the load average at the start and the end, and
// each program's ratio to the first.
//   client_live_view_bench [PROGRAM...]   (default: this build's tavrin)
// TAVRIN_BENCH_ROUNDS (5) and TAVRIN_BENCH_WINDOW_S (20) change the rounds;
// with TAVRIN_BENCH_PERF_EVENT set (e.g. page-faults), perf records that
// event with call graphs over each window into perf-<round>-<program>.data
// in the working folder, to find where the cost comes from.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/large_account/loaded_cores.h"
#include "bench/latency_figures.h"
#include "bench/load_average.h"
#include "engine/audio_test_signal.h"
#include "engine/audio_wav_file.h"
#include "tests/support/camera_stand_ins.h"
#include "tests/support/xvfb_server.h"

namespace tavrin {
namespace {

using testing::CameraStandIns;

constexpr char kUser[] = "demo@example.com";
constexpr char kPassword[] = "tavrin-demo";
constexpr double kPicturesPerSecond = 10;  // the camera role's default rate
// After the first picture: 10-30 s in, libavcodec still takes one more
// zeroed block (a burst of about 70 page faults) and then none.
constexpr int kSettleMs = 30000;
constexpr int kFirstPictureTimeoutMs = 120000;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One thread's counters from /proc.
struct ThreadSample {
  std::string name;
  double runSeconds = 0;  // time on a CPU
  long wakeUps = 0;       // context switches, voluntary and not
};

// The process's threads and page faults at one moment.
struct ProcessSample {
  std::chrono::steady_clock::time_point at;
  std::map<int, ThreadSample> threads;  // by thread id
  long pageFaults = 0;                  // minor and major
};

ProcessSample Sample(pid_t pid) {
  ProcessSample sample;
  sample.at = std::chrono::steady_clock::now();
  const std::string dir = "/proc/" + std::to_string(pid);
  // The fields after the command's closing parenthesis: state is field 3,
  // minflt 10 and majflt 12.
  const std::string stat = ReadFile(dir + "/stat");
  const size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    if (f.size() > 9) sample.pageFaults = std::atol(f[7].c_str()) + std::atol(f[9].c_str());
  }
  DIR* tasks = opendir((dir + "/task").c_str());
  if (tasks == nullptr) return sample;
  while (dirent* entry = readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const std::string task = dir + "/task/" + entry->d_name;
    ThreadSample thread;
    thread.name = ReadFile(task + "/comm");
    if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
    std::istringstream schedstat(ReadFile(task + "/schedstat"));
    double runNs = 0;
    schedstat >> runNs;
    thread.runSeconds = runNs * 1e-9;
    std::istringstream status(ReadFile(task + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        thread.wakeUps += std::atol(line.substr(line.find(':') + 1).c_str());
    sample.threads[tid] = thread;
  }
  closedir(tasks);
  return sample;
}

// What one steady window cost.
struct WindowFigures {
  double cpu = 0;              // share of one core
  double faultsPerPicture = 0;
  std::map<std::string, std::pair<double, double>> threads;  // name -> (wake-ups a second, share of a core)
};

WindowFigures Difference(const ProcessSample& from, const ProcessSample& to) {
  WindowFigures figures;
  const double seconds = bench::Seconds(from.at, to.at);
  double run = 0;
  for (const auto& [tid, thread] : to.threads) {
    const auto before = from.threads.find(tid);
    const double ran = thread.runSeconds - (before != from.threads.end() ? before->second.runSeconds : 0);
    const long woke = thread.wakeUps - (before != from.threads.end() ? before->second.wakeUps : 0);
    run += ran;
    auto& named = figures.threads[thread.name];
    named.first += double(woke) / seconds;
    named.second += ran / seconds;
  }
  figures.cpu = run / seconds;
  figures.faultsPerPicture = double(to.pageFaults - from.pageFaults) / (seconds * kPicturesPerSecond);
  return figures;
}

// A fresh data folder with the account saved and automatic sign-in on,
// written by the client's own settings code (tavrin_prepare_home).
bool PrepareHome(const std::string& home, uint16_t cloudPort) {
  const std::string command = "printf '%s' '" + std::string(kPassword) + "' | TAVRIN_NO_KEYCHAIN=1 '" +
                              std::string(TAVRIN_PREPARE_HOME) + "' '" + home + "' 127.0.0.1 " +
                              std::to_string(cloudPort) + " " + kUser + " en > /dev/null";
  return std::system(command.c_str()) == 0;
}

// The client program on the X display, opening camera 300 by itself once
// signed in (its demo autopilot); its standard output comes back on a pipe.
class ClientProcess {
 public:
  ~ClientProcess() { Stop(); }

  bool Start(const std::string& program, const std::string& home, uint16_t cloudPort, const std::string& display) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      const int log = open((home + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) dup2(log, 2);
      for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
               {"TAVRIN_HOME", home},
               {"XDG_RUNTIME_DIR", home},
               {"XDG_CONFIG_HOME", home + "/config"},
               {"TAVRIN_SERVER_PORT", std::to_string(cloudPort)},
               {"TAVRIN_NO_KEYCHAIN", "1"},
               {"TAVRIN_AUDIO_DEVICE", "null"},
               {"TAVRIN_NO_NTP", "1"},
               {"TAVRIN_NO_UPNP", "1"},
               {"TAVRIN_LAN_BIND", "127.0.0.1"},
               {"TAVRIN_LAN_BROADCAST", "127.255.255.255"},
               {"TAVRIN_DEMO_OPEN", CameraStandIns::kCameraCid},
               {"DISPLAY", display},
               {"QT_QPA_PLATFORM", "xcb"}})
        setenv(name, value.c_str(), 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    return pid_ > 0;
  }

  // Waits for the autopilot's line saying the live picture is shown.
  bool WaitForPicture(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) != 1) continue;
      char buffer[512];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;  // the program ended
      text.append(buffer, size_t(n));
      if (text.find("live picture from") != std::string::npos) return true;
      if (text.find("gave up") != std::string::npos) {
        std::fprintf(stderr, "client: %s", text.c_str());
        return false;
      }
    }
    return false;
  }

  pid_t pid() const { return pid_; }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

struct Series {
  std::string program;
  std::vector<double> cpu, faults;
  std::map<std::string, std::vector<std::pair<double, double>>> threads;
  int failed = 0;
};

// One live view of `program`: start, first picture, settle, the window.
bool Measure(const std::string& program, const std::string& home, uint16_t cloudPort, const std::string& display,
             int windowS, const std::string& perfFile, Series* series) {
  std::filesystem::create_directories(home);
  if (!PrepareHome(home, cloudPort)) {
    std::fprintf(stderr, "tavrin_prepare_home failed\n");
    return false;
  }
  ClientProcess client;
  if (!client.Start(program, home, cloudPort, display) || !client.WaitForPicture(kFirstPictureTimeoutMs)) {
    std::fprintf(stderr, "%s: no live picture (see %s/stderr.log)\n", program.c_str(), home.c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  const ProcessSample from = Sample(client.pid());
  if (const char* event = std::getenv("TAVRIN_BENCH_PERF_EVENT")) {
    const std::string command = "perf record -q --call-graph dwarf -e " + std::string(event) + " -p " +
                                std::to_string(client.pid()) + " -o " + perfFile + " -- sleep " +
                                std::to_string(windowS) + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "perf record failed\n");
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(windowS));
  }
  const ProcessSample to = Sample(client.pid());
  client.Stop();
  const WindowFigures figures = Difference(from, to);
  series->cpu.push_back(figures.cpu);
  series->faults.push_back(figures.faultsPerPicture);
  for (const auto& [name, figure] : figures.threads) series->threads[name].push_back(figure);
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The threads waking most, by their median wake-ups a second.
void PrintThreads(const Series& series) {
  std::vector<std::pair<double, std::string>> byWakeUps;
  for (const auto& [name, figures] : series.threads) {
    std::vector<double> wakeUps;
    for (const auto& f : figures) wakeUps.push_back(f.first);
    byWakeUps.push_back({Median(wakeUps), name});
  }
  std::sort(byWakeUps.rbegin(), byWakeUps.rend());
  for (size_t i = 0; i < byWakeUps.size() && i < 6; ++i) {
    const auto& figures = series.threads.at(byWakeUps[i].second);
    std::vector<double> cpu;
    for (const auto& f : figures) cpu.push_back(f.second);
    std::printf("    thread %-16s %7.1f wake-ups a second, %.4f of a core (medians)\n", byWakeUps[i].second.c_str(),
                byWakeUps[i].first, Median(cpu));
  }
}

int Run(int argc, char** argv) {
  if (std::getenv("TAVRIN_SOURCE_DIR") == nullptr) setenv("TAVRIN_SOURCE_DIR", TAVRIN_SOURCE_ROOT, 1);
  std::vector<Series> programs;
  for (int i = 1; i < argc; ++i) programs.emplace_back().program = argv[i];
  if (programs.empty()) programs.emplace_back().program = TAVRIN_CLIENT_PROGRAM;
  const int rounds = EnvInt("TAVRIN_BENCH_ROUNDS", 5);
  const int windowS = EnvInt("TAVRIN_BENCH_WINDOW_S", 20);
  bench::PrintLoadAverage("start");

  char folder[] = "/tmp/tavrin-client-live-view-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string mic = dir + "/camera-mic.wav";
  if (!webrtc::WriteWavFile(mic, webrtc::testing::MakeTone(1000, 3000, 2.0))) return 1;
  // The stand-ins stand for machines elsewhere: started before the cores
  // are chosen, so they are not kept to them.
  CameraStandIns standIns;
  std::string error;
  if (!standIns.Start(dir, TAVRIN_CAMERA_PROGRAM, {{CameraStandIns::kCameraCid, mic, ""}}, &error)) {
    std::fprintf(stderr, "stand-ins: %s\n", error.c_str());
    return 1;
  }
  bench::LoadedCores cores;
  if (!cores.Start(2, 2)) {
    std::fprintf(stderr, "cannot keep to two cores\n");
    return 1;
  }
  testing::XvfbServer xvfb;  // on the same two cores: a desktop's X server shares the user's
  if (!xvfb.Start("1280x800x24")) {
    std::printf("client_live_view: no Xvfb; skipped\n");
    return 0;
  }
  std::printf("whole client, live view of a 320x240 camera at 10 pictures a second, on cores %s with %d busy\n"
              "processes; %d rounds of a %d s window, programs alternating; share of one core from every\n"
              "thread's run time; page faults per picture\n",
              cores.Cpus().c_str(), cores.BusyProcesses(), rounds, windowS);
  for (int round = 0; round < rounds; ++round) {
    for (size_t p = 0; p < programs.size(); ++p) {
      const std::string home = dir + "/round" + std::to_string(round) + "-" + std::to_string(p);
      const std::string perfFile = "perf-" + std::to_string(round) + "-" + std::to_string(p) + ".data";
      if (!Measure(programs[p].program, home, standIns.cloud.port(), xvfb.name(), windowS, perfFile, &programs[p]))
        ++programs[p].failed;
    }
  }
  std::vector<bench::Figures> cpu;
  for (const Series& s : programs) {
    std::printf("%s (%d round(s) without a picture)\n", s.program.c_str(), s.failed);
    cpu.push_back(bench::PrintFigures("  whole client", s.cpu, "of a core"));
    bench::PrintFigures("  page faults per picture", s.faults, "");
    PrintThreads(s);
  }
  for (size_t p = 1; p < programs.size(); ++p)
    bench::PrintRatio((programs[p].program + " / " + programs[0].program).c_str(), cpu[p], cpu[0]);
  bench::PrintLoadAverage("end");
  std::filesystem::remove_all(dir);
  for (const Series& s : programs)
    if (s.cpu.empty()) return 1;
  return 0;
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) { return tavrin::Run(argc, argv); }

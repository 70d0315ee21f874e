// The machine the window is measured on: the process (and what it starts
// from here on, the X server among them) kept to two cores that two busy
// processes share with it, as a loaded user machine is; and the load
// average read before and after.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::bench {

class LoadedCores {
 public:
  LoadedCores() = default;
  LoadedCores(const LoadedCores&) = delete;
  LoadedCores& operator=(const LoadedCores&) = delete;
  ~LoadedCores() {
    for (pid_t pid : busy_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Keeps this process to `count` of the cores it may use (the last ones,
  // or those TAVRIN_BENCH_CPUS lists, "6,7"), then starts `busy` processes
  // spinning on the same cores. False when the cores cannot be set.
  bool Start(int count, int busy) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    if (const char* list = std::getenv("TAVRIN_BENCH_CPUS")) {
      for (const char* p = list; *p;) {
        const int cpu = std::atoi(p);
        CPU_SET(cpu, &chosen);
        cpus_.push_back(cpu);
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else {
      for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && int(cpus_.size()) < count; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &chosen);
          cpus_.insert(cpus_.begin(), cpu);
        }
    }
    if (cpus_.empty() || ::sched_setaffinity(0, sizeof chosen, &chosen) != 0) return false;
    for (int i = 0; i < busy; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) busy_.push_back(pid);
    }
    return true;
  }
  std::string Cpus() const {
    std::string text;
    for (int cpu : cpus_) text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
  }
  int BusyProcesses() const { return int(busy_.size()); }

 private:
  std::vector<int> cpus_;
  std::vector<pid_t> busy_;
};

// The 1, 5 and 15 minute load averages as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace tavrin::bench

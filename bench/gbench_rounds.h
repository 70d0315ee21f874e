// For benchmarks written as Google benchmarks: every benchmark runs in
// several repetitions, the repetitions of all benchmarks randomly interleaved
// so that load from other processes falls on a benchmark and its reference
// alike; a reporter keeps each repetition's real time per iteration, so main
// can print median, minimum and maximum per benchmark and the ratio of
// medians between a benchmark and its reference.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/latency_figures.h"

namespace tavrin::bench {

class RoundsReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so a saved report stays plain text.
  RoundsReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      times_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    }
  }

  // Figures of every benchmark whose name starts with `ours`, each beside the
  // one named `reference` plus the same suffix (arguments, threads).
  void PrintRatios(const std::string& ours, const std::string& reference, const char* unit) const {
    for (const auto& [name, values] : times_) {
      if (name.rfind(ours, 0) != 0) continue;
      const auto ref = times_.find(reference + name.substr(ours.size()));
      if (ref == times_.end()) continue;
      std::printf("%s against %s, time per iteration\n", name.c_str(), ref->first.c_str());
      const Figures a = PrintFigures("  ours", values, unit);
      const Figures b = PrintFigures("  reference", ref->second, unit);
      PrintRatio("  ours / reference", a, b);
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// benchmark::Initialize with 5 randomly interleaved repetitions unless the
// command line sets its own.
inline void InitializeInterleaved(int* argc, char** argv) {
  static std::vector<char*> args;
  args.assign(argv, argv + *argc);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, interleave});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  *argc = count;
}

}  // namespace tavrin::bench

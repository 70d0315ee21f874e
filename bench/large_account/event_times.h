// EventTimes: what the window thread was doing in a stall. The application
// times every event it delivers on its own thread; with
// TAVRIN_BENCH_STALL_TIMES set, the events of at least kKeepUs that ran
// inside a stall's span go to stderr with their receivers and their own
// time (less the events delivered inside them, as a modal loop's).
#pragma once

#include <QApplication>
#include <QEvent>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavrin::bench {

class TimedApplication : public QApplication {
 public:
  static constexpr int64_t kKeepUs = 2000;

  TimedApplication(int& argc, char** argv) : QApplication(argc, argv), on_(std::getenv("TAVRIN_BENCH_STALL_TIMES")) {}

  static int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  bool notify(QObject* receiver, QEvent* event) override {
    if (!on_ || QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    const int type = event->type();
    const int64_t start = NowUs();
    nested_.push_back(0);
    const bool result = QApplication::notify(receiver, event);
    const int64_t inner = nested_.back();
    nested_.pop_back();
    const int64_t end = NowUs();
    if (!nested_.empty()) nested_.back() += end - start;
    if (end - start - inner >= kKeepUs || end - start >= 20 * kKeepUs) {
      std::string who = receiver ? receiver->metaObject()->className() : "?";
      if (receiver && !receiver->objectName().isEmpty()) who += "/" + receiver->objectName().toStdString();
      seen_.push_back({start, end, end - start - inner, type, static_cast<int>(nested_.size()), std::move(who)});
    }
    return result;
  }

  // Prints the kept events that overlap [fromUs, toUs] and forgets those
  // that end before toUs.
  void Dump(const char* phase, int64_t fromUs, int64_t toUs) {
    if (!on_) return;
    std::fprintf(stderr, "events of the stall %s (%.1f ms, ending %.6f s monotonic):\n", phase,
                 (toUs - fromUs) / 1000.0, toUs / 1e6);
    for (const Seen& s : seen_)
      if (s.end >= fromUs && s.start <= toUs)
        std::fprintf(stderr, "  +%7.1f ms  %6.1f ms own %6.1f  depth %d  type %d  %s\n", (s.start - fromUs) / 1000.0,
                     (s.end - s.start) / 1000.0, s.own / 1000.0, s.depth, s.type, s.who.c_str());
    std::vector<Seen> left;
    for (Seen& s : seen_)
      if (s.end > toUs) left.push_back(std::move(s));
    seen_ = std::move(left);
  }

 private:
  struct Seen {
    int64_t start, end, own;
    int type, depth;
    std::string who;
  };
  const bool on_;
  std::vector<int64_t> nested_;
  std::vector<Seen> seen_;
};

}  // namespace tavrin::bench

// SummaryRequestGate: the message summary list (the whole account's, several
// MB on a busy account) is asked at most once at a time. An ask while one is
// out is remembered, and one more request follows its answer, however many
// asks came meanwhile: a burst of pushes costs two lists, not one each.
// A request whose answer never comes (a lost connection, a server that drops
// it) stops holding the next one after kAnswerTimeoutMs, or at once on Reset.
// Any thread: one lock guards the state.
#pragma once

#include <cstdint>
#include <mutex>

namespace tavrin {

class SummaryRequestGate {
 public:
  static constexpr int64_t kAnswerTimeoutMs = 60000;

  // True when a request is to be sent now (it is then counted as out);
  // false when one is out already and another will follow its answer.
  bool Ask(int64_t nowMs);
  // The answer came. True when another request is to be sent now (asks came
  // while this one was out); it is then counted as out.
  bool Answered(int64_t nowMs);
  // The request could not be sent, or its connection is gone: none is out,
  // and nothing waits for an answer.
  void Reset();
  bool InFlight() const;

 private:
  mutable std::mutex stateLock_;  // guards the three below
  bool inFlight_ = false;
  bool askedMeanwhile_ = false;
  int64_t sentMs_ = 0;
};

}  // namespace tavrin

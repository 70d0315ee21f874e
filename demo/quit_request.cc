/*
 * Turns SIGTERM and SIGINT into readable events through a signalfd, and polls that descriptor
 * together with standard input so Wait returns on whichever comes first. The constructor blocks
 * the two signals before opening the descriptor. StopWatching closes the descriptor and unblocks
 * the signals, and the destructor calls it.
 */
#include "demo/quit_request.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavrin {
namespace {

// A longer line is no command: what has come of it is dropped.
constexpr size_t kMaxLineBytes = 4096;

sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

QuitRequest::QuitRequest() {
  const sigset_t set = QuitSignals();
  // Blocked before signalfd opens, so a signal arriving in between stays pending and becomes
  // readable instead of taking its default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  // Without the descriptor the signals would be lost: leave them as they were.
  if (signalFd_ < 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

QuitRequest::~QuitRequest() { StopWatching(); }

QuitRequest::Reason QuitRequest::Wait(int* signal) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Reason::kError;
    }
    // The signal is checked before standard input, so when both are ready the signal wins.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (signal) *signal = static_cast<int>(info.ssi_signo);
        return Reason::kSignal;
      }
    }
    if (fds[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A read of 0 is the end of input. Any other read error also ends as kEndOfInput.
    if (n <= 0) return Reason::kEndOfInput;
    pending.append(buffer, static_cast<size_t>(n));
    // Each complete line is erased as it is checked. A trailing '\r' is dropped so "quit\r\n"
    // counts. A partial line stays in pending across reads.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      std::string line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "quit") return Reason::kQuitLine;
    }
    if (pending.size() > kMaxLineBytes) pending.clear();
  }
}

void QuitRequest::StopWatching() {
  if (signalFd_ >= 0) close(signalFd_);
  signalFd_ = -1;
  const sigset_t set = QuitSignals();
  // A signal still pending at this point is delivered once it is unblocked.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tavrin

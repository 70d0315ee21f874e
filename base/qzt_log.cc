// QztLog: a heap-held LogMessage with the UI's level numbers.
#include "base/qzt_log.h"

#include <new>
#include <streambuf>

namespace tavrin {
namespace {

// A stream that accepts and drops everything, for a statement that could not
// be allocated.
std::ostream& NullStream() {
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
  };
  thread_local NullBuffer buffer;
  thread_local std::ostream stream(&buffer);
  return stream;
}

}  // namespace

LoggingSeverity QztLog::SeverityForLevel(int level) {
  switch (level) {
    case 1: return LS_WARNING;
    case 2: return LS_ERROR;
    default: return LS_INFO;
  }
}

QztLog::QztLog(const char* file, int line, int level)
    : message_(new (std::nothrow) LogMessage(file, line, SeverityForLevel(level))) {}

QztLog::~QztLog() = default;

std::ostream& QztLog::stream() { return message_ ? message_->stream() : NullStream(); }

}  // namespace tavrin

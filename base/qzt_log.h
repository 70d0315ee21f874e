// The log statement of the user interface and local storage code:
//   QztLog(__FILE__, __LINE__, 1).stream() << "HistoryDialog|" << ...;
// The line is emitted when the object goes away. Unlike TAVRIN_LOG it always
// builds its line, whatever the thresholds.
#pragma once

#include <memory>
#include <ostream>

#include "base/logging.h"

namespace tavrin {

class QztLog {
 public:
  // `level`: 1 Warning, 2 Error, anything else Info.
  QztLog(const char* file, int line, int level);
  ~QztLog();

  QztLog(const QztLog&) = delete;
  QztLog& operator=(const QztLog&) = delete;

  // The statement's stream; if the statement could not be allocated, a stream
  // that discards what it is given.
  std::ostream& stream();

  static LoggingSeverity SeverityForLevel(int level);

 private:
  std::unique_ptr<LogMessage> message_;
};

}  // namespace tavrin

// QZT_LOG(level) << ...: a QztLog statement at this file and line.
#define QZT_LOG(level) ::tavrin::QztLog(__FILE__, __LINE__, level).stream()

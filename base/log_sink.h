// Where finished log lines go. LogMessage owns its sinks and calls Write with
// the log lock held, so a sink sees one whole line at a time, never two at once.
#pragma once

#include <string_view>

namespace tavrin {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // `line` is one complete line ending in a line feed.
  virtual void Write(std::string_view line) = 0;
};

}  // namespace tavrin

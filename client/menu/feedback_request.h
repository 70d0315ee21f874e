// What the feedback window sends: the text checks (5 to 200 characters,
// counted as Unicode code points so a cut never splits one), the text as the
// service wants it, and the request path. The path carries the session id:
// it never goes into a log line as it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

inline constexpr size_t kFeedbackMinChars = 5;
inline constexpr size_t kFeedbackMaxChars = 200;
inline constexpr int kFeedbackPort = 80;

// Code points of a UTF-8 text (a stray byte counts as one).
size_t CountChars(std::string_view utf8);
// The first `count` code points.
std::string FirstChars(std::string_view utf8, size_t count);

// Carriage returns, then tabs, become "&nbsp"; line feeds stay.
std::string FeedbackContent(std::string text);

// "/index.php?mod=client&act=feedback&sessid=" + the session id +
// "&content=" + the UrlEncode of the content.
std::string FeedbackRequestPath(const std::string& sessionId, const std::string& content);

// The feedback server's port: 80, or TAVRIN_FEEDBACK_PORT when it holds a
// port number (tests and the demo point the upload at a local server).
int FeedbackPort();

}  // namespace tavrin

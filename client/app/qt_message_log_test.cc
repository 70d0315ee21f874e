// Tests that Qt's messages reach the client log with their severity, one
// escaped line each.
#include "client/app/qt_message_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

struct Seen {
  ClientLogSeverity severity;
  std::string text;
};
std::vector<Seen> g_seen;
// This matches the sink signature and keeps severity and text; the source file argument is
// dropped.
void Capture(ClientLogSeverity severity, const char*, const std::string& text) {
  g_seen.push_back({severity, text});
}

TEST(QtMessageLogTest, QtMessagesBecomeClientLogLines) {
  g_seen.clear();
  const ClientLogSink previousSink = SetClientLogSink(&Capture);
  const QtMessageHandler previousHandler = InstallQtMessageLog();
  qWarning("plugin says\nno");
  qCritical("broken %d", 3);
  qInfo("hello");
  // Handler and sink are restored before any assertion, so a failing ASSERT cannot leave the
  // capture in place for later tests.
  qInstallMessageHandler(previousHandler);
  SetClientLogSink(previousSink);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].severity, ClientLogSeverity::kWarning);
  // The newline reaches the sink as backslash-n, so escaping happens before the sink is called and
  // one message stays one line.
  EXPECT_EQ(g_seen[0].text, "Qt: plugin says\\nno");
  EXPECT_EQ(g_seen[1].severity, ClientLogSeverity::kError);
  EXPECT_EQ(g_seen[1].text, "Qt: broken 3");
  EXPECT_EQ(g_seen[2].severity, ClientLogSeverity::kInfo);
  EXPECT_EQ(g_seen[2].text, "Qt: hello");
}

}  // namespace
}  // namespace tavrin

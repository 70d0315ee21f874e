// Qt messages into the client log.
#include "client/app/qt_message_log.h"

#include <QString>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

void ToClientLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Debug and info messages, and any other type, stay at kInfo.
  ClientLogSeverity severity = ClientLogSeverity::kInfo;
  if (type == QtWarningMsg) severity = ClientLogSeverity::kWarning;
  if (type == QtCriticalMsg || type == QtFatalMsg) severity = ClientLogSeverity::kError;
  // context.file may be null, and then "qt" names the source; the prefix marks Qt's lines among
  // the program's own.
  ClientLog(severity, context.file ? context.file : "qt", "Qt: " + message.toStdString(), context.line);
}

}  // namespace

QtMessageHandler InstallQtMessageLog() { return qInstallMessageHandler(&ToClientLog); }

}  // namespace tavrin

// The tavrin program: the Qt application, the start-up and the main window.
#include <QApplication>

#include "client/client_app.h"
#include "client/history_dialog.h"
#include "client/history_lan_downloads.h"
#include "client/main_window_factory.h"
#include "client/program_sdk.h"
#include "client/sdk_entry.h"
#include "client/qt_message_log.h"

int main(int argc, char** argv) {
  tavrin::InstallQtMessageLog();  // before Qt has anything to say
  QApplication application(argc, argv);
  tavrin::InstallSdkMaker(&tavrin::CreateProgramSdk);
  tavrin::ClientApp app([](const tavrin::StartupContext& context) {
    tavrin::VelmoraDialogOptions options;
    options.makeHistoryDownloads = &tavrin::HistoryLanDownloads::ForWindow;
    return tavrin::MakeMainWindow(context, std::move(options));
  });
  return app.InitInstance();
}

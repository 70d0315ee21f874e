// The tavrin program: the Qt application, the start-up and the main window.
#include <QApplication>

#include "client/app/allocator_settings.h"
#include "client/app/client_app.h"
#include "client/history/history_dialog.h"
#include "client/history/history_lan_downloads.h"
#include "client/main_window/main_window_factory.h"
#include "client/app/program_sdk.h"
#include "client/app/sdk_entry.h"
#include "client/app/qt_message_log.h"

int main(int argc, char** argv) {
  // The program owns its allocator: set before any thread starts.
  tavrin::ReturnLargeFreedBlocksToSystem();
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

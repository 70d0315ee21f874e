// The tavrin program: the Qt application, the start-up and the main window.
#include <QApplication>

#include "client/client_app.h"
#include "client/main_window_factory.h"
#include "client/qt_message_log.h"

int main(int argc, char** argv) {
  tavrin::InstallQtMessageLog();  // before Qt has anything to say
  QApplication application(argc, argv);
  tavrin::ClientApp app([](const tavrin::StartupContext& context) {
    return tavrin::MakeMainWindow(context, tavrin::VelmoraDialogOptions{});
  });
  return app.InitInstance();
}

// The tavrin program: the Qt application and the start-up. Until the main
// window exists, a placeholder window says so.
#include <QApplication>

#include "client/client_app.h"
#include "client/placeholder_window.h"
#include "client/qt_message_log.h"

int main(int argc, char** argv) {
  tavrin::InstallQtMessageLog();  // before Qt has anything to say
  QApplication application(argc, argv);
  tavrin::ClientApp app([](const tavrin::StartupContext& context) {
    return tavrin::MakeModalWindow(std::make_unique<tavrin::PlaceholderWindow>(context.workingDirectory),
                                   "Tavrin");
  });
  return app.InitInstance();
}

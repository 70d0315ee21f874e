// The tavrin program: the Qt application and the start-up. Until the main
// window exists, a placeholder window says so.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <iostream>

#include "client/client_app.h"

namespace {

std::unique_ptr<QDialog> MakePlaceholderWindow(const tavrin::StartupContext& context) {
  auto dialog = std::make_unique<QDialog>();
  dialog->setWindowTitle("Tavrin");
  auto* layout = new QVBoxLayout(dialog.get());
  layout->addWidget(new QLabel(QString::fromUtf8(
      "This build of Tavrin has no main window yet: sign-in, devices and live view are not "
      "available.\nSettings and data folder: ") + QString::fromStdString(context.workingDirectory)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  tavrin::ClientAppOptions options;
  options.onAlreadyRunning = [] { std::cerr << "Tavrin is already running.\n"; };
  tavrin::ClientApp app(
      [](const tavrin::StartupContext& context) {
        return tavrin::MakeModalDialog(MakePlaceholderWindow(context));
      },
      options);
  return app.InitInstance();
}

/*
 * Provides the Qt-backed desktop services: web pages, folders and files open through
 * QDesktopServices, showing a file goes over dbus-send to the file manager, and choosing a folder
 * uses Qt's folder dialog. A test installs its own service with SetDesktopServices, and
 * GetDesktopServices returns that one while it is set, else the Qt one.
 */
#include "client/common/desktop_services.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <QApplication>

#include "ui/string_table.h"

namespace tavrin {
namespace {

class QtDesktopServices : public DesktopServices {
 public:
  bool OpenUrl(const std::string& url) override {
    // Parsed in strict mode, so a malformed address is not silently corrected before it is opened.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  }
  bool OpenFolder(const std::string& folder) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  }
  bool OpenFile(const std::string& file) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
  }
  // The freedesktop file manager interface selects the file; without one,
  // the containing folder opens.
  bool ShowInFolder(const std::string& file) override {
    QProcess process;
    process.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                "--type=method_call", "/org/freedesktop/FileManager1",
                                "org.freedesktop.FileManager1.ShowItems",
                                QString::fromStdString(ShowItemsArgument(file)), "string:"});
    // Waits at most 3000 ms; only a normal exit with code 0 counts as shown, and anything else
    // falls back.
    if (process.waitForFinished(3000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
      return true;
    // The fallback opens the file's containing folder, so "/v/x.avi" opens "/v".
    return OpenFolder(QFileInfo(QString::fromStdString(file)).absolutePath().toStdString());
  }
  std::optional<std::string> ChooseFolder(const std::string& title) override {
    // A cancelled dialog gives an empty string, which is returned as no value.
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QString::fromStdString(title), QString(),
        QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
  }
};

DesktopServices* gInstalled = nullptr;

}  // namespace

DesktopServices& GetDesktopServices() {
  static QtDesktopServices qtServices;
  // The Qt service is built on first use and kept for the rest of the program.
  return gInstalled ? *gInstalled : qtServices;
}

void SetDesktopServices(DesktopServices* services) { gInstalled = services; }

std::string ShowItemsArgument(const std::string& file) {
  // Fully encoded, "%" is already "%25": each "," left is a plain one.
  QString uri = QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded);
  uri.replace(',', "%2C");
  return "array:string:" + uri.toStdString();
}

std::string NoPageOpenerText(int textId, const std::string& url) { return ui::LoadString(textId) + "\n" + url; }

}  // namespace tavrin

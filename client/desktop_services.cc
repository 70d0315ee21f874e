/*
 * Puts opening a web address, opening a folder and asking for a folder behind DesktopServices,
 * answered by Qt unless another object is installed, and tells web addresses apart from other
 * text.
 */
#include "client/desktop_services.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QWidget>
#include <QApplication>

namespace tavrin {
namespace {

class QtDesktopServices : public DesktopServices {
 public:
  bool OpenUrl(const std::string& url) override {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  }
  bool OpenFolder(const std::string& folder) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  }
  std::optional<std::string> ChooseFolder(const std::string& title) override {
    const QString chosen = QFileDialog::getExistingDirectory(
        QApplication::activeWindow(), QString::fromStdString(title), QString(),
        QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, which is reported as no choice.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
  }
};

DesktopServices* gInstalled = nullptr;

}  // namespace

DesktopServices& GetDesktopServices() {
  static QtDesktopServices qtServices;
  // An installed object wins over the Qt one, and SetDesktopServices(nullptr) goes back to Qt. The
  // installed object is not owned here and must outlive its use.
  return gInstalled ? *gInstalled : qtServices;
}

void SetDesktopServices(DesktopServices* services) { gInstalled = services; }

bool IsWebUrl(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

}  // namespace tavrin

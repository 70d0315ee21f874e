// Resource folder lookup; guarded so windows on any thread may resolve paths.
#include "ui/resource_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace tavrin::ui {
namespace {

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}
QString& Folder() {
  static QString folder;
  return folder;
}

}  // namespace

void SetResourceFolder(const QString& folder) {
  std::lock_guard<std::mutex> guard(FolderLock());
  Folder() = folder;
}

QString GetResourceFolder() {
  {
    std::lock_guard<std::mutex> guard(FolderLock());
    // A folder already set is returned without looking at the file system.
    if (!Folder().isEmpty()) return Folder();
  }
  // Found outside the lock; the check below keeps a folder set meanwhile by SetResourceFolder
  // instead of the found one.
  QString found = FindDefaultResourceFolder();
  std::lock_guard<std::mutex> guard(FolderLock());
  if (Folder().isEmpty()) Folder() = found;
  return Folder();
}

QString FindDefaultResourceFolder() {
  const QString appDir = QCoreApplication::applicationDirPath();
  const QString beside = QDir(appDir).filePath("Velmora");
  if (QFileInfo(beside).isDir()) return beside;
  return QDir(appDir).filePath("../share/tavrin/Velmora");
}

QString ResolveResourcePath(const QString& raw) {
  QString path = raw;
  // Separators are turned to "/" before the absolute check, so "img\a.png" becomes
  // "<folder>/img/a.png".
  path.replace('\\', '/');
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  // cleanPath folds "." and ".." away, as in "../share/tavrin/Velmora" joined to the program's
  // folder.
  return QDir::cleanPath(QDir(GetResourceFolder()).filePath(path));
}

}  // namespace tavrin::ui

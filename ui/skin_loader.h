// Builds control trees from Qt Designer UI files: standard Qt classes become
// the toolkit's controls, the toolkit's own class names are known, and any
// other class name is asked of the window (its own controls). Dynamic
// properties in the file are applied as attribute strings.
#pragma once

#include <QString>
#include <QUiLoader>

namespace tavrin::ui {

class Control;
class Window;

class SkinLoader : public QUiLoader {
 public:
  // Designer plug-ins are never loaded: skins use the toolkit's controls only.
  explicit SkinLoader(Window* window) : window_(window) { clearPluginPaths(); }

  // The control tree of a UI file; nullptr and *error set on failure.
  Control* Load(const QString& path, QWidget* parent, QString* error);

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;

  // A toolkit control for a class name, or nullptr when the name is not one.
  static Control* CreateBuiltin(const QString& className);

 private:
  Window* window_;
};

}  // namespace tavrin::ui

// A soft drop shadow around a frameless window: a click-through translucent
// window that follows the window's position, size and visibility.
//
//   shadow_.Create(this);  shadow_.SetSize(4);  shadow_.SetDarkness(60);
#pragma once

#include <QPointer>
#include <QWidget>

namespace tavrin::ui {

class Window;

class WindowShadow {
 public:
  WindowShadow() = default;
  ~WindowShadow();
  WindowShadow(const WindowShadow&) = delete;
  WindowShadow& operator=(const WindowShadow&) = delete;

  // Attaches to a created window; the shadow goes when the window goes.
  bool Create(Window* window);
  // Width of the shadow in pixels (0 hides it).
  void SetSize(int size);
  // Opacity at the window's edge, 0 to 255.
  void SetDarkness(int darkness);
  // Offset of the shadow from the window.
  void SetPosition(int x, int y);

  int GetSize() const { return size_; }
  int GetDarkness() const { return darkness_; }
  // The shadow's own window (for tests); nullptr before Create.
  QWidget* GetShadowWidget() const { return shadow_; }

 private:
  void Update();
  QPointer<QWidget> shadow_;
  int size_ = 4;
  int darkness_ = 60;
  QPoint offset_;
};

}  // namespace tavrin::ui

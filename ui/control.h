// The part every control of a skin shares, whatever Qt widget it is: name,
// tag and user data, attributes set as strings, background painting and the
// notifications it sends to its window.
#pragma once

#include "ui/attribute_text.h"
#include "ui/notification.h"
#include "ui/window_message.h"

#include <QColor>
#include <QRect>
#include <QWidget>

#include <map>
#include <string>

class QPainter;

namespace tavrin::ui {

class Window;

class Control {
 public:
  explicit Control(QWidget* self);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The kind of control ("Button", "Option", "List", "ListContainerElement", ...).
  virtual std::string GetClass() const = 0;

  QWidget* GetWidget() const { return self_; }
  std::string GetName() const;
  void SetName(const std::string& name);

  virtual std::string GetText() const;
  virtual void SetText(const std::string& text);
  std::string GetToolTip() const;
  void SetToolTip(const std::string& tip);

  // Visible as the skin and the code set it (not whether an ancestor shows).
  bool IsVisible() const;
  void SetVisible(bool visible);
  bool IsEnabled() const;
  virtual void SetEnabled(bool enabled);

  UINT_PTR GetTag() const { return tag_; }
  void SetTag(UINT_PTR tag) { tag_ = tag; }
  std::string GetUserData() const { return userData_; }
  void SetUserData(const std::string& data) { userData_ = data; }

  // Position in the coordinates of the window's client area.
  QRect GetPos() const;
  int GetFixedWidth() const;
  int GetFixedHeight() const;
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  std::array<int, 4> GetPadding() const { return padding_; }

  QColor GetTextColor() const { return textColor_; }
  void SetTextColor(const QColor& color);
  QColor GetDisabledTextColor() const { return disabledTextColor_; }
  QColor GetHotTextColor() const { return hotTextColor_; }
  QColor GetBkColor() const { return bkColor_; }
  // "bkcolor2", "bkcolor3": further gradient colours; invalid when unset.
  QColor GetBkColor2() const { return bkColor2_; }
  QColor GetBkColor3() const { return bkColor3_; }
  void SetBkColor(const QColor& color);
  // The background image's file.
  std::string GetBkImage() const;
  // The skin's image text: a file, or key='value' pairs (file, source, dest)
  // once it holds "=".
  void SetBkImage(const std::string& image);
  // A picture file the program saved or downloaded, taken whole: its path
  // may hold "=" or quotes (a device's name or id, the picture folder),
  // which the skin's image text would read as pairs. It is read at the
  // path it was written to, not resolved as a skin's image.
  void SetBkImageFile(const std::string& file);
  Qt::Alignment GetTextAlign() const { return align_; }

  // Sets one attribute by its skin name ("text", "visible", "width",
  // "bkimage", "textcolor", ...). Unknown names are kept and reported false.
  virtual bool SetAttribute(const std::string& name, const std::string& value);
  // The last string set for an attribute, empty when none was.
  std::string GetAttribute(const std::string& name) const;
  // Applies a list such as itemattr carries: name="value" name2="value2".
  void ApplyAttributeList(const std::string& list);

  bool IsHot() const { return hot_; }
  // The window this control is shown in; nullptr before it is placed.
  Window* GetManager() const;
  // Sends a notification of this control to its window, now or posted.
  void SendNotify(const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false, QPoint point = {});

  // The control of a widget, or nullptr when the widget is not one of ours.
  static Control* FromWidget(QWidget* widget);

 protected:
  // Records an attribute string a subclass handled itself.
  void Remember(const std::string& name, const std::string& value) { attributes_[name] = value; }
  // Colours that apply to the text right now (disabled, hot, normal).
  QColor CurrentTextColor() const;
  // The colour while enabled (hot, normal; a toggle's selected colour).
  virtual QColor EnabledTextColor() const;
  QColor DisabledTextColor() const;
  virtual void ApplyTextColor();
  virtual void ApplyAlignment() {}
  // Paints the background colour and image; controls call it first.
  void PaintBackground(QPainter& painter) const;
  // The background image alone, for controls that place their colours.
  void PaintBackgroundImage(QPainter& painter) const;
  // Hot tracking, called by the widget's enter/leave events.
  void SetHot(bool hot);

 private:
  QWidget* self_;
  UINT_PTR tag_ = 0;
  std::string userData_;
  QColor textColor_;
  QColor disabledTextColor_;
  QColor hotTextColor_;
  QColor bkColor_;
  QColor bkColor2_;
  QColor bkColor3_;
  ImageSpec bkImage_;
  Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
  std::array<int, 4> padding_{};
  bool hot_ = false;
  std::map<std::string, std::string> attributes_;
};

}  // namespace tavrin::ui

// Common control behaviour: attribute strings to widget state, background
// painting and notification routing to the owning window.
#include "ui/control.h"

#include "base/qzt_log.h"
#include "ui/painting.h"
#include "ui/window.h"
#include "ui/window_host.h"

#include <QPainter>
#include <QTextDocument>
#include <QVariant>

#include <memory>
#include <unordered_map>

namespace tavrin::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// How much of the text colour a disabled control keeps when the skin gives
// it no disabled colour.
constexpr double kDisabledTextOpacity = 0.4;

bool ToInt(const std::string& text, int* out) {
  bool ok = false;
  int v = Q(text).trimmed().toInt(&ok);
  if (ok) *out = v;
  return ok;
}

}  // namespace

Control::Control(QWidget* self) : self_(self) {}
Control::~Control() = default;

Control* Control::FromWidget(QWidget* widget) { return dynamic_cast<Control*>(widget); }

std::string Control::GetName() const { return self_->objectName().toStdString(); }
void Control::SetName(const std::string& name) { self_->setObjectName(Q(name)); }

std::string Control::GetText() const { return attributes_.count("text") ? attributes_.at("text") : ""; }
void Control::SetText(const std::string& text) {
  attributes_["text"] = text;
  self_->update();
}

// The text as set, not its escaped form; a skin's own toolTip property as Qt holds it.
std::string Control::GetToolTip() const {
  return attributes_.count("tooltip") ? attributes_.at("tooltip") : self_->toolTip().toStdString();
}
// Qt shows a tooltip that looks like markup as markup; tooltips set here
// carry names from outside, so such a text is escaped to show as written.
void Control::SetToolTip(const std::string& tip) {
  attributes_["tooltip"] = tip;
  const QString text = Q(tip);
  self_->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
}

bool Control::IsVisible() const { return !self_->isHidden(); }
void Control::SetVisible(bool visible) { self_->setVisible(visible); }
bool Control::IsEnabled() const { return self_->isEnabled(); }
void Control::SetEnabled(bool enabled) {
  self_->setEnabled(enabled);
  ApplyTextColor();
}

QRect Control::GetPos() const {
  QWidget* top = self_->window();
  if (top == self_) return QRect(QPoint(0, 0), self_->size());
  return QRect(self_->mapTo(top, QPoint(0, 0)), self_->size());
}

int Control::GetFixedWidth() const {
  return self_->minimumWidth() == self_->maximumWidth() ? self_->maximumWidth() : 0;
}
int Control::GetFixedHeight() const {
  return self_->minimumHeight() == self_->maximumHeight() ? self_->maximumHeight() : 0;
}
void Control::SetFixedWidth(int width) {
  if (width >= 0) self_->setFixedWidth(width);
}
void Control::SetFixedHeight(int height) {
  if (height >= 0) self_->setFixedHeight(height);
}

void Control::SetTextColor(const QColor& color) {
  textColor_ = color;
  ApplyTextColor();
}
void Control::SetBkColor(const QColor& color) {
  bkColor_ = color;
  self_->update();
}
std::string Control::GetBkImage() const { return bkImage_.file.toStdString(); }
void Control::SetBkImage(const std::string& image) {
  bkImage_ = ParseImageSpec(Q(image));
  // Text that names no file draws nothing: say so once, here, not per paint.
  if (bkImage_.empty() && !Q(image).trimmed().isEmpty())
    QZT_LOG(1) << "ui: image text names no file on " << GetName() << ": " << image;
  self_->update();
}
void Control::SetBkImageFile(const std::string& file) {
  bkImage_ = ImageSpec{};
  bkImage_.file = Q(file);
  bkImage_.programFile = true;
  self_->update();
}

QColor Control::EnabledTextColor() const {
  if (hot_ && hotTextColor_.isValid()) return hotTextColor_;
  return textColor_;
}

// Without a disabled colour of its own a control greys its text colour, so
// a disabled control never looks like an enabled one.
QColor Control::DisabledTextColor() const {
  if (disabledTextColor_.isValid()) return disabledTextColor_;
  if (!textColor_.isValid()) return QColor();
  QColor faded = textColor_;
  faded.setAlphaF(textColor_.alphaF() * kDisabledTextOpacity);
  return faded;
}

QColor Control::CurrentTextColor() const {
  return self_->isEnabled() ? EnabledTextColor() : DisabledTextColor();
}

void Control::ApplyTextColor() {
  const QColor enabled = EnabledTextColor();
  const QColor disabled = DisabledTextColor();
  if (!enabled.isValid() && !disabled.isValid()) return;
  QPalette palette = self_->palette();
  const auto set = [&palette](QPalette::ColorGroup group, const QColor& color) {
    if (!color.isValid()) return;
    palette.setColor(group, QPalette::WindowText, color);
    palette.setColor(group, QPalette::ButtonText, color);
    palette.setColor(group, QPalette::Text, color);
  };
  set(QPalette::Active, enabled);
  set(QPalette::Inactive, enabled);
  set(QPalette::Disabled, disabled);
  self_->setPalette(palette);
  self_->update();
}

void Control::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  ApplyTextColor();
  self_->update();
}

void Control::PaintBackground(QPainter& painter) const {
  if (bkColor_.isValid()) painter.fillRect(QRect(QPoint(0, 0), self_->size()), bkColor_);
  PaintBackgroundImage(painter);
}

// With "keepaspect" a picture (a last frame, a message's photo) keeps its
// shape: scaled to fit, centred, black bars on the rest, as the live view
// shows video.
void Control::PaintBackgroundImage(QPainter& painter) const {
  if (bkImage_.empty()) return;
  const QRect area(QPoint(0, 0), self_->size());
  const auto keep = attributes_.find("keepaspect");
  const QPixmap* pixmap = CachedImage(bkImage_);
  if (keep == attributes_.end() || !ParseBool(Q(keep->second)) || !pixmap || pixmap->isNull() ||
      bkImage_.source || bkImage_.dest) {
    DrawImageSpec(painter, bkImage_, area);
    return;
  }
  const QSize fitted = pixmap->size().scaled(area.size(), Qt::KeepAspectRatio);
  const QRect target(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                     fitted.width(), fitted.height());
  painter.fillRect(area, Qt::black);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(target, *pixmap);
  painter.restore();
}

bool Control::SetAttribute(const std::string& name, const std::string& value) {
  attributes_[name] = value;
  const QString v = Q(value);
  int n = 0;
  if (name == "text") {
    SetText(value);
  } else if (name == "name") {
    SetName(value);
  } else if (name == "tooltip") {
    SetToolTip(value);
  } else if (name == "visible") {
    SetVisible(ParseBool(v));
  } else if (name == "enabled") {
    SetEnabled(ParseBool(v));
  } else if (name == "width") {
    if (!ToInt(value, &n)) return false;
    SetFixedWidth(n);
  } else if (name == "height") {
    if (!ToInt(value, &n)) return false;
    SetFixedHeight(n);
  } else if (name == "padding" || name == "textpadding") {
    auto four = ParseFour(v);
    if (!four) return false;
    padding_ = *four;
    self_->setContentsMargins((*four)[0], (*four)[1], (*four)[2], (*four)[3]);
  } else if (name == "textcolor" || name == "disabledtextcolor" || name == "hottextcolor") {
    auto color = ParseColor(v);
    if (!color) return false;
    if (name == "textcolor") textColor_ = *color;
    else if (name == "disabledtextcolor") disabledTextColor_ = *color;
    else hotTextColor_ = *color;
    ApplyTextColor();
  } else if (name == "bkcolor") {
    auto color = ParseColor(v);
    if (!color) return false;
    SetBkColor(*color);
  } else if (name == "bkcolor2" || name == "bkcolor3") {
    // Gradient stops a control may paint below the first colour.
    auto color = ParseColor(v);
    if (!color) return false;
    (name == "bkcolor2" ? bkColor2_ : bkColor3_) = *color;
    self_->update();
  } else if (name == "keepaspect") {
    self_->update();  // read when the picture is painted
  } else if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "align" || name == "valign") {
    align_ = ParseAlign(v, align_);
    ApplyAlignment();
  } else if (name == "pos") {
    auto rect = ParseLtrb(v);
    if (!rect) return false;
    self_->setGeometry(*rect);
  } else if (name == "caption") {
    // The window's drag area, read by the window from its root control.
  } else if (name == "float") {
    // A floating control keeps its own position; nothing more to do here.
  } else {
    return false;
  }
  return true;
}

std::string Control::GetAttribute(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? std::string() : it->second;
}

void Control::ApplyAttributeList(const std::string& list) {
  // Rows of a long list apply the same few style lists over and over: each
  // is parsed once. Controls live on the window's thread; a handful of
  // lists are kept, and the cache starts over when more turn up.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  static std::unordered_map<std::string, std::shared_ptr<const Pairs>> parsed;
  constexpr size_t kKeptLists = 32;
  auto it = parsed.find(list);
  if (it == parsed.end()) {
    if (parsed.size() >= kKeptLists) parsed.clear();
    auto pairs = std::make_shared<Pairs>();
    for (const auto& [key, value] : ParseAttributeList(Q(list)))
      pairs->emplace_back(key.toStdString(), value.toStdString());
    it = parsed.emplace(list, std::move(pairs)).first;
  }
  // Held here: an attribute may apply another list, which may clear the cache.
  const std::shared_ptr<const Pairs> pairs = it->second;
  for (const auto& [key, value] : *pairs) SetAttribute(key, value);
}

Window* Control::GetManager() const {
  auto* host = dynamic_cast<WindowHost*>(self_->window());
  return host ? host->GetOwner() : nullptr;
}

void Control::SendNotify(const std::string& type, WPARAM wParam, LPARAM lParam, bool async,
                         QPoint point) {
  Window* window = GetManager();
  if (!window) return;
  Notification msg{type, this, point, wParam, lParam};
  window->SendNotify(msg, async);
}

}  // namespace tavrin::ui

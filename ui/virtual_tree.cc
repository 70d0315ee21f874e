// Tree view painting its rows from data.
#include "ui/virtual_tree.h"

#include "ui/painting.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygonF>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

namespace tavrin::ui {
namespace {

// Pixels of indent per depth level: a row at depth 2 starts its folder glyph or text 32 px from
// the left.
constexpr int kIndentPerLevel = 16;
constexpr int kFolderSize = 16;
// Gap between the end of the indent or folder glyph and the row text.
constexpr int kTextPadding = 4;

}  // namespace

VirtualTree::VirtualTree(QWidget* parent) : Skinned<QAbstractScrollArea>(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::ClickFocus);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
}

// A colour that fails to parse, or a row height that is not positive, returns false before
// Remember, so the old value stays. Names handled here are remembered and repainted; other names
// go to Control::SetAttribute and return from there.
bool VirtualTree::SetAttribute(const std::string& name, const std::string& value) {
  const QString v = QString::fromStdString(value);
  if (name == "itemselectedbkcolor" || name == "itemhotbkcolor") {
    auto color = ParseColor(v);
    if (!color) return false;
    (name == "itemhotbkcolor" ? hotBk_ : selectedBk_) = *color;
  } else if (name == "rowheight") {
    const int height = v.toInt();
    if (height <= 0) return false;
    rowHeight_ = height;
    UpdateScrollRange();
  } else if (name == "folderimage") {
    folderImage_ = value;
  } else if (name == "folderopenimage") {
    folderOpenImage_ = value;
  } else if (name == "vscrollbar") {
    setVerticalScrollBarPolicy(ParseBool(v) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  } else {
    return Control::SetAttribute(name, value);
  }
  Remember(name, value);
  viewport()->update();
  return true;
}

// Replaces every row and rebuilds the name index. Selection and hover drop to -1 without an
// "itemselect" notification, because the old indices may now refer to different rows.
void VirtualTree::SetRows(std::vector<TreeRow> rows) {
  rows_ = std::move(rows);
  byName_.clear();
  byName_.reserve(rows_.size());
  for (int i = 0; i < GetCount(); ++i) byName_.emplace(rows_[i].name, i);
  current_ = -1;
  hot_ = -1;
  UpdateShownRows();
}

// Out-of-range indices, including the -1 that RowAt returns for empty space, give nullptr, so
// GetRow(RowAt(p)) is safe to chain.
const TreeRow* VirtualTree::GetRow(int index) const {
  return index >= 0 && index < GetCount() ? &rows_[index] : nullptr;
}

// Returns -1 for a name that no row carries.
int VirtualTree::FindRow(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? -1 : it->second;
}

// An unchanged value skips the repaint; UpdateRow repaints only this row's strip, and only if it
// is shown and in view.
void VirtualTree::SetRowText(int index, const std::string& text) {
  if (index < 0 || index >= GetCount() || rows_[index].text == text) return;
  rows_[index].text = text;
  UpdateRow(index);
}

// No repaint is needed: the tip is read when the next ToolTip event arrives.
void VirtualTree::SetRowToolTip(int index, const std::string& tip) {
  if (index >= 0 && index < GetCount()) rows_[index].toolTip = tip;
}

void VirtualTree::SetRowEnabled(int index, bool enabled) {
  if (index < 0 || index >= GetCount() || rows_[index].enabled == enabled) return;
  rows_[index].enabled = enabled;
  UpdateRow(index);
}

void VirtualTree::SetRowTextColor(int index, const QColor& color) {
  if (index < 0 || index >= GetCount() || rows_[index].textColor == color) return;
  rows_[index].textColor = color;
  UpdateRow(index);
}

void VirtualTree::SetRowHotTextColor(int index, const QColor& color) {
  if (index < 0 || index >= GetCount() || rows_[index].hotTextColor == color) return;
  rows_[index].hotTextColor = color;
  UpdateRow(index);
}

// Whether a row is a folder comes from row order alone: it is one when the next row is deeper.
// With depths 0,1,1,0 only row 0 is a folder, and the last row never is.
bool VirtualTree::IsFolder(int index) const {
  return index >= 0 && index + 1 < GetCount() && rows_[index + 1].depth > rows_[index].depth;
}

void VirtualTree::SetExpand(int index, bool expand) {
  if (index < 0 || index >= GetCount() || rows_[index].expanded == expand) return;
  rows_[index].expanded = expand;
  UpdateShownRows();
}

// Rebuilds shown_ (row indices in display order) and shownPlace_ (row index to display place, or
// -1 when hidden) in one pass. With depths 0,1,2,1,0 and row 1 collapsed, row 2 is skipped and row
// 3 (depth 1) is shown again, so shown_ is [0,1,3,4].
void VirtualTree::UpdateShownRows() {
  shown_.clear();
  shownPlace_.assign(rows_.size(), -1);
  // Rows deeper than a folded folder stay hidden until the depth comes back.
  int foldedAt = -1;
  for (int i = 0; i < GetCount(); ++i) {
    const TreeRow& row = rows_[i];
    // Skipped rows never reach the next line, so a collapsed row inside an already folded one
    // cannot change foldedAt.
    if (foldedAt >= 0 && row.depth > foldedAt) continue;
    foldedAt = row.expanded ? -1 : row.depth;
    shownPlace_[i] = int(shown_.size());
    shown_.push_back(i);
  }
  UpdateScrollRange();
  viewport()->update();
}

// With 10 shown rows of 20 px and a 150 px viewport, the content is 200 px and the range is 0..50.
// Content shorter than the viewport gives 0..0.
void VirtualTree::UpdateScrollRange() {
  QScrollBar* bar = verticalScrollBar();
  const int content = int(shown_.size()) * rowHeight_;
  bar->setRange(0, std::max(0, content - viewport()->height()));
  bar->setPageStep(viewport()->height());
  bar->setSingleStep(rowHeight_);
}

void VirtualTree::resizeEvent(QResizeEvent* event) {
  Skinned<QAbstractScrollArea>::resizeEvent(event);
  // A resize changes the viewport height that the range and page step depend on.
  UpdateScrollRange();
}

// Hidden or out-of-range rows give an empty rect. Otherwise y is the place times row height minus
// the scroll: place 3, height 20, scroll 25 gives y 35.
QRect VirtualTree::VisualRect(int index) const {
  if (index < 0 || index >= GetCount() || shownPlace_[index] < 0) return {};
  return QRect(0, shownPlace_[index] * rowHeight_ - verticalScrollBar()->value(), viewport()->width(), rowHeight_);
}

// Integer division maps the point to a display place: y 10, scroll 25, height 20 gives place 1, so
// shown_[1]. Points past the last shown row give -1.
int VirtualTree::RowAt(QPoint point) const {
  if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width()) return -1;
  const int place = (point.y() + verticalScrollBar()->value()) / rowHeight_;
  return place < int(shown_.size()) ? shown_[place] : -1;
}

// An index of -1 or a hidden row yields an empty rect that intersects nothing, so callers may pass
// the old hot or selected index unchecked.
void VirtualTree::UpdateRow(int index) {
  const QRect rect = VisualRect(index);
  if (rect.intersects(viewport()->rect())) viewport()->update(rect);
}

// A 16 px square at the row's indent, centred vertically one pixel low; at depth 1 it starts at x
// 16.
QRect VirtualTree::FolderRect(const QRect& row, int depth) const {
  return QRect(row.left() + depth * kIndentPerLevel, row.center().y() - kFolderSize / 2 + 1, kFolderSize,
               kFolderSize);
}

// Indices at or past the count are refused; a negative index clears the selection. The old and new
// rows are repainted, and the new one is scrolled into view. "itemselect" carries the new index in
// wParam and the old one (or -1) in lParam. Returns whether a row is now selected.
bool VirtualTree::SelectItem(int index, bool takeFocus, bool notify) {
  if (index >= GetCount()) return false;
  const int old = current_;
  if (index == old) return true;
  current_ = index < 0 ? -1 : index;
  UpdateRow(old);
  if (current_ >= 0) {
    EnsureVisible(current_);
    UpdateRow(current_);
    if (takeFocus) setFocus();
  }
  if (notify) SendNotify("itemselect", WPARAM(current_), LPARAM(old));
  return current_ >= 0;
}

// Scrolls the least amount needed. A row at top 200 with height 20, scroll 0 and a 150 px viewport
// sets the scroll to 70. Hidden rows are left alone.
void VirtualTree::EnsureVisible(int index) {
  if (index < 0 || index >= GetCount() || shownPlace_[index] < 0) return;
  QScrollBar* bar = verticalScrollBar();
  const int top = shownPlace_[index] * rowHeight_;
  if (top < bar->value()) bar->setValue(top);
  else if (top + rowHeight_ > bar->value() + viewport()->height())
    bar->setValue(top + rowHeight_ - viewport()->height());
}

void VirtualTree::DoPaint(QPaintEvent* event) {
  QPainter painter(viewport());
  PaintBackground(painter);
  Canvas canvas(painter);
  const QColor normalText = GetTextColor().isValid() ? GetTextColor() : palette().color(QPalette::WindowText);
  const QRect dirty = event->rect();
  const int top = verticalScrollBar()->value();
  // Only the display places under the dirty rect are painted. A dirty span of 0..149 at scroll 25
  // with 20 px rows paints places 1 through 8, clamped to the last shown row.
  const int first = std::max(0, (dirty.top() + top) / rowHeight_);
  const int last = std::min(int(shown_.size()) - 1, (dirty.bottom() + top) / rowHeight_);
  for (int place = first; place <= last; ++place) {
    const int index = shown_[place];
    const TreeRow& row = rows_[index];
    const QRect rect(0, place * rowHeight_ - top, viewport()->width(), rowHeight_);
    // Disabled rows never get the hover look.
    const bool hot = index == hot_ && row.enabled;
    // The selected background wins over the hover background when a row is both.
    if (index == current_ && selectedBk_.isValid()) canvas.FillRect(rect, selectedBk_);
    else if (hot && hotBk_.isValid()) canvas.FillRect(rect, hotBk_);
    int textLeft = rect.left() + row.depth * kIndentPerLevel;
    if (IsFolder(index)) {
      const QRect folder = FolderRect(rect, row.depth);
      const std::string& image = row.expanded ? folderOpenImage_ : folderImage_;
      // The drawn arrow is used when no image is set for this state or the image fails to draw.
      if (image.empty() || !DrawImageSpec(painter, ParseImageSpec(QString::fromStdString(image)), folder)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(normalText);
        const QPointF c = QRectF(folder).center();
        QPolygonF arrow;
        // Expanded folders get a downward triangle, collapsed ones a right-pointing one.
        if (row.expanded)
          arrow << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2) << QPointF(c.x(), c.y() + 3);
        else
          arrow << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() + 3, c.y()) << QPointF(c.x() - 2, c.y() + 4);
        painter.drawPolygon(arrow);
        painter.restore();
      }
      // Leaf rows start their text where a folder glyph would start, so a leaf lines up with a
      // sibling folder's glyph.
      textLeft = folder.right() + 1;
    }
    QColor color = row.textColor.isValid() ? row.textColor : normalText;
    // The hover colour overrides both the row colour and the default, but only on an enabled
    // hovered row.
    if (hot && row.hotTextColor.isValid()) color = row.hotTextColor;
    const QRect textRect(textLeft + kTextPadding, rect.top(), rect.right() - textLeft - kTextPadding, rect.height());
    canvas.DrawText(textRect, row.text, color, Qt::AlignLeft | Qt::AlignVCenter);
  }
}

bool VirtualTree::viewportEvent(QEvent* event) {
  // Per-row tooltips: returning true consumes the event, and a point over no row or a row without
  // a tip hides any shown tip.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const TreeRow* row = GetRow(RowAt(help->pos()));
    if (row && !row->toolTip.empty())
      QToolTip::showText(help->globalPos(), QString::fromStdString(row->toolTip), viewport(),
                         VisualRect(RowAt(help->pos())));
    else
      QToolTip::hideText();
    return true;
  }
  // Leaving the viewport clears the hover so that no row stays lit.
  if (event->type() == QEvent::Leave && hot_ >= 0) {
    const int old = std::exchange(hot_, -1);
    UpdateRow(old);
  }
  return Skinned<QAbstractScrollArea>::viewportEvent(event);
}

// Hover tracking without a pressed button relies on the mouse tracking enabled in the constructor.
void VirtualTree::mouseMoveEvent(QMouseEvent* event) {
  const int row = RowAt(event->position().toPoint());
  if (row != hot_) {
    const int old = std::exchange(hot_, row);
    UpdateRow(old);
    UpdateRow(row);
  }
  Skinned<QAbstractScrollArea>::mouseMoveEvent(event);
}

void VirtualTree::Notify(const char* type, int index, QMouseEvent* mouse) {
  // The click point is mapped to window coordinates; keyboard callers pass no mouse event and get
  // an empty point.
  const QPoint point = mouse ? viewport()->mapTo(window(), mouse->position().toPoint()) : QPoint();
  SendNotify(type, WPARAM(index), 0, false, point);
}

// Clicks on disabled rows or a disabled control are ignored. A left click on a folder glyph only
// toggles it, with no selection and no notification. Other clicks select, then send "itemclick" or
// "itemrclick"; other buttons only select.
void VirtualTree::mousePressEvent(QMouseEvent* event) {
  const int index = RowAt(event->position().toPoint());
  const TreeRow* row = GetRow(index);
  if (!row || !row->enabled || !isEnabled()) return;
  if (event->button() == Qt::LeftButton && IsFolder(index) &&
      FolderRect(VisualRect(index), row->depth).contains(event->position().toPoint())) {
    SetExpand(index, !row->expanded);
    return;
  }
  SelectItem(index);
  if (event->button() == Qt::LeftButton) Notify("itemclick", index, event);
  else if (event->button() == Qt::RightButton) Notify("itemrclick", index, event);
}

void VirtualTree::mouseDoubleClickEvent(QMouseEvent* event) {
  const int index = RowAt(event->position().toPoint());
  const TreeRow* row = GetRow(index);
  if (!row || !row->enabled || !isEnabled() || event->button() != Qt::LeftButton) return;
  // If the "itemdbclick" handler deletes this control, "itemactivate" is skipped.
  QPointer<VirtualTree> alive = this;  // a handler may close the window
  Notify("itemdbclick", index, event);
  if (alive) Notify("itemactivate", index, event);
}

void VirtualTree::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      // Through the rows shown: folded rows are passed over.
      const int place = current_ >= 0 ? shownPlace_[current_] : -1;
      const int next = event->key() == Qt::Key_Up ? place - 1 : place + 1;
      if (place >= 0 && next >= 0 && next < int(shown_.size())) SelectItem(shown_[next], true);
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter sends "itemactivate" with no mouse point.
      if (current_ >= 0) Notify("itemactivate", current_, nullptr);
      return;
    default:
      Skinned<QAbstractScrollArea>::keyPressEvent(event);
  }
}

}  // namespace tavrin::ui

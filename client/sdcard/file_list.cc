/*
 * Implements the SD-card export list as a QTableView over FileListModel, which holds only a row
 * count and a pointer to the owner's text callback, so cell texts are asked for when painting
 * rather than stored. Mouse, key and wheel events drive FileListSelection and FileListWheel. Each
 * selection change ends in Changed, which repaints every row and may send "itemselect" to the
 * owning window. The rubber band is a viewport child made on the first drag and hidden on release.
 * Wheel steps start a timer whose ticks move the scroll bar until the easing ends or an edge is
 * reached.
 */
#include "client/sdcard/file_list.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "client/sdcard/file_list_item.h"
#include "ui/window.h"

namespace tavrin {
namespace {

// The tick interval of the eased wheel; FileListWheel counts in these ticks, so a 10-step ease
// lasts about 500 ms.
constexpr int kWheelTimerMs = 50;

class FileListModel : public QAbstractTableModel {
 public:
  explicit FileListModel(CFileList* list) : QAbstractTableModel(list), list_(list) {}
  // The text pointer refers to CFileList's own member, so a later reassignment of the callback is
  // seen without another reset.
  void Reset(int rows, CFileList::TextCallback* text) {
    beginResetModel();
    rows_ = rows;
    text_ = text;
    endResetModel();
  }
  void RowsChanged() {
    // The selection keeps no per-row change record, so every cell is reported changed; an empty
    // model is skipped because index(-1, ...) is invalid.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, FileListItem::kColumns - 1));
  }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FileListItem::kColumns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    // A cell shows text only when both the pointer and the function it points to are set.
    if (role == Qt::DisplayRole && text_ && *text_)
      return QString::fromStdString((*text_)(index.row(), index.column()));
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    // The selection is drawn through this role rather than through Qt's selection, which the
    // constructor turns off.
    if (role == Qt::BackgroundRole && list_->selection().IsSelected(index.row())) return QColor(0xFF, 0xD6, 0xE6, 0xFF);
    return {};
  }

 private:
  CFileList* list_;
  int rows_ = 0;
  CFileList::TextCallback* text_ = nullptr;
};

// model_ is typed as the base class, but the constructor always creates a FileListModel, so this
// cast holds.
FileListModel* Model(QAbstractTableModel* m) { return static_cast<FileListModel*>(m); }

}  // namespace

CFileList::CFileList() : model_(new FileListModel(this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  horizontalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(FileListItem::kHeight);
  // Per-pixel scrolling makes the scroll bar's value a pixel offset, the unit WheelTick moves it
  // by.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFocusPolicy(Qt::StrongFocus);
  wheelTimer_.setInterval(kWheelTimerMs);
  QObject::connect(&wheelTimer_, &QTimer::timeout, [this] { WheelTick(); });
}

CFileList::~CFileList() = default;

void CFileList::SetTextCallback(TextCallback callback) {
  text_ = std::move(callback);
  Model(model_)->Reset(rows_, &text_);
}

void CFileList::SetRowCount(int rows) {
  // Negative counts become 0, and row numbers selected before the change are dropped.
  rows_ = std::max(0, rows);
  selection_.Clear();
  Model(model_)->Reset(rows_, &text_);
}

void CFileList::RemoveAll() { SetRowCount(0); }

void CFileList::Notify(const std::string& type, long wParam, long lParam) {
  if (ui::Window* window = GetManager())
    window->SendNotify(this, type, static_cast<ui::WPARAM>(wParam), static_cast<ui::LPARAM>(lParam));
}

void CFileList::Changed(int previous, bool notify) {
  Model(model_)->RowsChanged();
  viewport()->update();
  // wParam is the current row after the change and lParam the row current before it.
  if (notify) Notify("itemselect", selection_.current(), previous);
}

bool CFileList::SelectItem(int row, bool ctrl, bool takeFocus) {
  // Rows past the end are rejected with the selection untouched; a negative row reaches Select,
  // which clears it, and Changed still repaints.
  if (row >= rows_) return false;
  const int previous = selection_.current();
  bool selected = false;
  const bool ok = selection_.Select(row, ctrl, &selected);
  if (ok) {
    scrollTo(model_->index(row, 0));
    if (takeFocus) setFocus();
  }
  // Notification is sent only when the row ends up selected, so a Ctrl click that removes a row
  // repaints without telling the window.
  Changed(previous, selected);
  return ok;
}

void CFileList::SelectAllWithCtrl() {
  const int previous = selection_.current();
  // Ctrl+A toggles each row, so rows already selected drop out.
  selection_.CtrlSelectAll(rows_);
  Changed(previous, true);
}

void CFileList::RightClickItem(int row) {
  if (row < 0 || row >= rows_) return;
  selection_.RightClick(row);
  // notify is false, so a right click only repaints; the "menu" notification comes from
  // mousePressEvent.
  Changed(selection_.current(), false);
}

void CFileList::BandSelect(QPoint from, QPoint to) {
  const QRect bandRect = QRect(from, to).normalized();
  if (!band_) {
    band_ = new QWidget(viewport());
    band_->setAttribute(Qt::WA_TransparentForMouseEvents);
    band_->setAutoFillBackground(true);
    QPalette palette = band_->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 0x25));  // 0x25000000
    band_->setPalette(palette);
  }
  band_->setGeometry(bandRect);
  band_->show();
  // Rows from the first visible one whose rectangle meets the band, up to
  // the first row below the visible area.
  std::vector<int> rows;
  // rowAt(0) is -1 when no row lies under the viewport's top, so the scan starts at 0. With
  // 24-pixel rows and no scrolling, a band from y=30 to y=60 meets rows 1 (24-47) and 2 (48-71).
  const int first = std::max(0, rowAt(0));
  for (int row = first; row < rows_; ++row) {
    const QRect rect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    if (rect.top() > viewport()->height()) break;
    if (rect.intersects(bandRect)) rows.push_back(row);
  }
  const int previous = selection_.current();
  // The band replaces the whole selection, so rows it no longer covers drop out as it shrinks.
  selection_.SetBand(rows);
  Changed(previous, true);
}

bool CFileList::bandVisible() const { return band_ && band_->isVisible(); }

void CFileList::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const int row = rowAt(at.y());
  if (event->button() == Qt::RightButton) {
    // The menu point is kept even over empty space, but "menu" is sent only for a row, with
    // viewport coordinates.
    menuPoint_ = event->globalPosition().toPoint();
    if (row >= 0) {
      RightClickItem(row);
      Notify("menu", at.x(), at.y());
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  pressed_ = true;
  dragging_ = false;
  pressPoint_ = at;
  // Selecting at press time means a double-click, routed here too, selects twice.
  if (row >= 0) SelectItem(row, event->modifiers() & Qt::ControlModifier);
}

void CFileList::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  if (!dragging_) {
    dragging_ = true;
    // Any movement while pressed counts as a drag; the first one clears the selection once so the
    // band starts fresh.
    selection_.Clear();
  }
  BandSelect(pressPoint_, event->position().toPoint());
}

void CFileList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool dragged = dragging_;
  pressed_ = dragging_ = false;
  if (band_) band_->hide();
  // A press on empty space that did not drag clears the selection.
  if (!dragged && rowAt(event->position().toPoint().y()) < 0) {
    selection_.Clear();
    // A click on empty space sends "click", not "itemselect".
    Changed(-1, false);
    Notify("click");
  }
}

void CFileList::wheelEvent(QWheelEvent* event) {
  setFocus();
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // The timer starts only when idle; later steps fold into the running ease through
  // FileListWheel's residual.
  if (wheel_.Step(delta > 0) && !wheelTimer_.isActive()) wheelTimer_.start();
  event->accept();
}

void CFileList::WheelTick() {
  QScrollBar* bar = verticalScrollBar();
  const int move = wheel_.Tick();
  // A positive move lowers the bar's value; at the top going up, or at the bottom going down, the
  // ease stops rather than pressing on the edge.
  const bool atEdge = (move > 0 && bar->value() <= bar->minimum()) || (move < 0 && bar->value() >= bar->maximum());
  if (move == 0 || atEdge) {
    // The reset makes the next wheel step start with no residual speed.
    wheel_ = FileListWheel{};
    wheelTimer_.stop();
    return;
  }
  bar->setValue(bar->value() - move);
}

void CFileList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
    SelectAllWithCtrl();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace tavrin

// CFileList (skin tag "FileList"): the SD-card export list. A table view over
// a model that asks its owner for each cell's text; its own ordered selection
// (FileListSelection) with Ctrl+click, Ctrl+A, a right click that keeps a
// multi-selection and a rubber band (a floating 0x25000000 rectangle), and an
// eased wheel (FileListWheel). Notifies "itemselect" (wParam current, lParam
// previous), "click" (a release without a drag) and "menu" (right click).
#pragma once

#include <QTableView>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "client/sdcard/file_list_selection.h"
#include "ui/skinned.h"

class QAbstractTableModel;

namespace tavrin {

class CFileList : public ui::Skinned<QTableView> {
 public:
  using TextCallback = std::function<std::string(int row, int column)>;

  CFileList();
  ~CFileList() override;
  std::string GetClass() const override { return "CFileList"; }

  void SetTextCallback(TextCallback callback);
  void SetRowCount(int rows);
  int GetCount() const { return rows_; }
  void RemoveAll();

  // Row selection as the window and the mouse use it; false for row < 0.
  bool SelectItem(int row, bool ctrl, bool takeFocus = false);
  void SelectAllWithCtrl();
  void RightClickItem(int row);
  const FileListSelection& selection() const { return selection_; }
  int GetCurSel() const { return selection_.current(); }
  // The rows of the band from `from` to `to` (viewport points).
  void BandSelect(QPoint from, QPoint to);
  // Screen point of the last right click.
  QPoint lastMenuPoint() const { return menuPoint_; }
  bool bandVisible() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Changed(int previous, bool notify);
  void Notify(const std::string& type, long wParam = 0, long lParam = 0);
  void WheelTick();

  QAbstractTableModel* model_;
  TextCallback text_;
  int rows_ = 0;
  FileListSelection selection_;
  QPoint pressPoint_;
  QPoint menuPoint_;
  bool pressed_ = false;
  bool dragging_ = false;
  QWidget* band_ = nullptr;
  FileListWheel wheel_;
  QTimer wheelTimer_;
};

}  // namespace tavrin

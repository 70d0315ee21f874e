// DownLoadListDlg: the download list window. One tab per camera (a
// CamTabOption in "CamList", a list in "CamTab"), one row per DownVInfo row:
// the day, the time range and the state, or "OpenFile"/"OpenPath" once
// finished. The download controller drives it through DownloadListView;
// rows page by (StartTime, Id) keys (DownloadListPager).
//
// Invariants: a row's tag is its DownVInfo Id and its user data (and that of
// its two buttons) is "cid|start|end"; a list's user data is its camera id;
// deleting rows deletes only the files those rows name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/db/down_v_info_record.h"
#include "client/download/download_controller.h"
#include "client/download/download_list_pager.h"
#include "ui/window.h"

namespace tavrin {

class CamTabOption;
class DB;

namespace ui {
class Container;
class List;
class TabLayout;
}  // namespace ui

// What the list asks of the history window that owns it.
class DownloadListOwner {
 public:
  virtual ~DownloadListOwner() = default;
  virtual std::string GetCurrentCid() const = 0;
  virtual std::vector<std::string> GetDeviceCids() const = 0;
  virtual std::string GetVideoPath() const = 0;
  // A history video is playing.
  virtual bool IsPlaying() const = 0;
  virtual bool IsLanOnline(const std::string& cid) const = 0;
  virtual void SetCoverVisible(bool visible) = 0;
  virtual unsigned GetLanguage() const = 0;
  // The download side; nullptr while the history window has none.
  virtual DownloadController* GetDownloads() = 0;
};

class DownLoadListDlg : public ui::Window, public DownloadListView {
 public:
  DownLoadListDlg(DownloadListOwner* owner, DB* db);
  ~DownLoadListDlg() override;

  std::string GetWindowClassName() const override { return "DownLoadListDlg"; }
  std::string GetSkinFile() const override { return "DownVideoList.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  ui::LRESULT HandleCustomMessage(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;
  ui::Control* CreateControl(const std::string& className) override;
  void OnDestroy() override;

  // DownloadListView.
  void OnItemState(const std::string& cid, int64_t start, int64_t end, int state, int percent) override;
  void OnRemoveItem(const std::string& cid, int64_t start, int64_t end) override;
  void FailWaitingItems(const std::string& cid, int state) override;

  // The first fill: the open camera's newest rows.
  void Refresh();
  // Loads older (bottom) or newer (top) rows of the shown tab.
  void Page(bool newer);
  void SetDot(const std::string& cid, bool on);

  int GetTabCount() const;
  ui::List* GetList(int tab) const;
  CamTabOption* GetTab(int tab) const;

 private:
  // Returns once the download side's pending row writes are in the database.
  void WaitForRowWrites();
  int TabOf(const std::string& cid) const;
  void CreateCamTab(const DownVInfoRows& rows, const std::string& cid, int index);
  ui::Control* MakeRow(const DownVInfoRecord& row, bool fromStateMessage);
  void ApplyState(ui::Control* row, int state, int percent, bool created);
  void OnActivate(ui::Control* row);
  void OpenFile(ui::Control* sender);
  void OpenPath(ui::Control* sender);
  void OpenMenu(ui::Notification& msg);
  void DeleteItem(ui::Control* sender);
  void DeleteAll(ui::Control* sender);
  void SetRowState(ui::Control* row, int state);
  std::string CurrentCid() const;
  int Box(int textId, ui::UINT flags, bool owned);

  DownloadListOwner* const owner_;
  DB* const db_;
  ui::TabLayout* camTab_ = nullptr;
  ui::Container* camList_ = nullptr;
  std::map<std::string, std::unique_ptr<DownloadListPager>> pagers_;
};

}  // namespace tavrin

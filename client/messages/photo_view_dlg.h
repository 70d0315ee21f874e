// PhotoViewDlg: one picture of a message in a window of its own
// ("PhotoView.xml"): a camera message's three pictures with stepping (past
// either end the viewer closes), a doorbell record's one picture without.
// "btnDown" saves a copy into the picture folder as
// <cid>_YYYY_MM_DD_hh_mm_ss_<n>.jpg, built from the folder, the cid and the
// message time it was given. The object deletes itself once its window goes.
#pragma once

#include <cstdint>
#include <string>

#include "client/messages/photo_view_index.h"
#include "client/common/skin_images.h"
#include "ui/window.h"

namespace tavrin {

class PhotoViewDlg : public ui::Window {
 public:
  static constexpr const char* kMissingPicture = skin_images::kPictureMissing;

  PhotoViewDlg(std::string picturePath, std::string cid, int64_t time, int index, bool navigable,
               unsigned langId);

  // Creates the window over `parent`, centred and shown without a modal loop.
  bool Open(ui::Window* parent);

  std::string GetWindowClassName() const override { return "PhotoViewDlg"; }
  std::string GetSkinFile() const override { return "PhotoView.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& msg) override;
  void OnFinalMessage() override { delete this; }

  int index() const { return index_.index(); }
  // The image "bk" shows: the picture, or kMissingPicture.
  std::string ShownImage() const { return shown_; }
  // The last copy written ("" before any).
  const std::string& lastSaved() const { return lastSaved_; }

 private:
  void ShowPicture();
  void Save();

  const std::string picturePath_;
  const std::string cid_;
  const int64_t time_;
  const std::string folder_;
  PhotoViewIndex index_;
  const unsigned langId_;
  ui::Control* picture_ = nullptr;
  std::string shown_;
  std::string lastSaved_;
};

}  // namespace tavrin

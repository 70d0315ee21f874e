/*
 * Shows one message picture in its own window and saves copies of it. The constructor fixes the
 * message folder from the picture path, the cid and the time. InitWindow finds "bk", shows the
 * current picture and hides the arrows when stepping is off. Notify steps index_ and shows the new
 * picture, or closes the window when a step is refused; Save writes a copy and reports failures.
 * OnFinalMessage deletes the object, so Notify checks a life token after Save.
 */
#include "client/messages/photo_view_dlg.h"

#include <fstream>

#include "client/common/picture_not_saved.h"
#include "client/messages/message_folder.h"
#include "client/messages/photo_copy.h"
#include "ui/control.h"
#include "ui/image_cache.h"
#include "ui/message_box.h"
#include "ui/string_table.h"

namespace tavrin {
namespace {
constexpr int kIdPrompt = 169;
constexpr int kIdClose = 226;
constexpr int kIdSave = 244;
constexpr int kIdPictures = 238;
constexpr int kIdSaved = 310;
}  // namespace

// folder_ is built from picturePath_, cid_ and time_, which are declared before it and so are
// already set.
PhotoViewDlg::PhotoViewDlg(std::string picturePath, std::string cid, int64_t time, int index, bool navigable,
                           unsigned langId)
    : picturePath_(std::move(picturePath)),
      cid_(std::move(cid)),
      time_(time),
      folder_(MessageFolder(picturePath_, cid_, time_)),
      index_(index, navigable),
      langId_(langId) {}

bool PhotoViewDlg::Open(ui::Window* parent) {
  // The title is loaded in the viewer's own language.
  if (Create(parent, ui::LoadString(kIdPictures, langId_)) == 0) return false;
  CenterWindow();
  ShowWindow(true);
  return true;
}

void PhotoViewDlg::InitWindow() {
  picture_ = FindControl("bk");
  ShowPicture();
  if (!index_.navigable()) {
    if (ui::Control* left = FindControl("btnLeft")) left->SetVisible(false);
    if (ui::Control* right = FindControl("btnRight")) right->SetVisible(false);
  }
  if (ui::Control* save = FindControl("btnDown")) {
    save->SetToolTip(ui::LoadString(kIdSave));
    save->SetVisible(true);
  }
  if (ui::Control* close = FindControl("closebtn")) close->SetToolTip(ui::LoadString(kIdClose));
}

void PhotoViewDlg::ShowPicture() {
  const std::string path = index_.PicturePath(folder_);
  // A path counts as readable when it opens for reading; an empty path (no folder, or an index out
  // of range) shows the placeholder.
  const bool readable = !path.empty() && std::ifstream(path, std::ios::binary).good();
  shown_ = readable ? path : kMissingPicture;
  // A picture downloaded after an earlier failed look is read afresh.
  if (readable) ui::ImageCache::Instance().Clear();
  if (!picture_) return;
  // The picture file and the skin's placeholder go to "bk" through different setters.
  if (readable)
    picture_->SetBkImageFile(shown_);
  else
    picture_->SetBkImage(shown_);
}

void PhotoViewDlg::Save() {
  // No folder means the cid or the time was refused, so there is nothing to copy.
  if (folder_.empty()) return;
  PhotoCopyFailure failure;
  const std::string saved = SavePhotoCopy(picturePath_, cid_, time_, index_.index(), &failure);
  if (saved.empty()) {
    // The placeholder has nothing to save; a picture shown was not written,
    // or was gone or unreadable by the time of the click.
    if (shown_ == kMissingPicture) return;
    // failure.reading picks the report: an unreadable picture names the shown picture, and a copy
    // that could not be written names the picture folder.
    if (failure.reading)
      ReportPictureNotRead(GetHWND(), shown_, langId_, failure.error);
    else
      ReportPictureNotSaved(GetHWND(), picturePath_, langId_, failure.error);
    return;
  }
  // Set only on success, so a failed save leaves the previous path in place.
  lastSaved_ = saved;
  // The viewer's: the centre's close (a ring) takes the viewer and the box.
  ui::MessageBox(GetHWND(), ui::LoadString(kIdSaved, langId_), ui::LoadString(kIdPrompt, langId_), ui::MB_OK,
                 langId_);
}

void PhotoViewDlg::Notify(ui::Notification& msg) {
  if (msg.type == "click" && msg.sender) {
    const std::string name = msg.sender->GetName();
    if (name == "btnLeft") {
      // A refused step ends the viewing instead of wrapping around; for example, right from the
      // third picture closes the window.
      if (index_.StepLeft()) {
        ShowPicture();
      } else {
        Close(1);
      }
    } else if (name == "btnRight") {
      if (index_.StepRight()) {
        ShowPicture();
      } else {
        Close(1);
      }
    } else if (name == "btnDown") {
      // A close under Save's box deletes this viewer (OnFinalMessage).
      const std::shared_ptr<const bool> alive = LifeToken();
      Save();
      // If the window went while Save's box was up, the object is already deleted, so returning
      // skips the base Notify on freed state.
      if (!*alive) return;
    }
  }
  ui::Window::Notify(msg);
}

}  // namespace tavrin

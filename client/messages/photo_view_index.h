// Which picture the viewer shows: 0..2 for "1.jpg".."3.jpg" of a camera
// message, stepping left and right; stepping past either end closes the
// viewer. A doorbell record has one picture and no stepping.
#pragma once

#include <string>

namespace tavrin {

class PhotoViewIndex {
 public:
  static constexpr int kLast = 2;
  PhotoViewIndex(int index, bool navigable)
      : index_(index < 0 ? 0 : (index > kLast ? kLast : index)), navigable_(navigable) {}

  // False when the step leaves the pictures: the viewer closes.
  bool StepLeft() {
    if (!navigable_ || index_ == 0) return false;
    --index_;
    return true;
  }
  bool StepRight() {
    if (!navigable_ || index_ == kLast) return false;
    ++index_;
    return true;
  }
  int index() const { return index_; }
  bool navigable() const { return navigable_; }
  // The shown picture in the message folder ("" for no folder).
  std::string PicturePath(const std::string& messageFolder) const {
    return messageFolder.empty() ? messageFolder : messageFolder + std::to_string(index_ + 1) + ".jpg";
  }

 private:
  int index_;
  bool navigable_;
};

}  // namespace tavrin

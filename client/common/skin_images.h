// The images the windows name in code, relative to the skin folder. Every
// name a window builds comes from here, so the skin test can check that each
// one is present (client/skin_art/draw_skin_images.cc draws them).
#pragma once

#include <string>
#include <vector>

namespace tavrin::skin_images {

inline constexpr int kLoadingFrames = 20;
inline constexpr int kRingFrames = 4;

// The video area's cover when no picture or last frame is shown.
inline constexpr char kCover[] = "bg/online_bg.png";
// The picture viewer's stand-in for a missing or unreadable picture.
inline constexpr char kPictureMissing[] = "bg/image_load_failed.png";
// The device tree's expand button: collapsed (b) and expanded (a); 16x16
// cells, normal at 0,0 and hot at 16,0.
inline constexpr char kTreeCollapsed[] = "tree/treeview_b.png";
inline constexpr char kTreeExpanded[] = "tree/treeview_a.png";

// The download list's camera tabs (90x30): normal, hot, pushed and
// selected (a dark ground under the selected tab's white text).
inline constexpr char kCamTabNormal[] = "tab/cam_tab_normal.png";
inline constexpr char kCamTabHot[] = "tab/cam_tab_hot.png";
inline constexpr char kCamTabPushed[] = "tab/cam_tab_pushed.png";
inline constexpr char kCamTabSelected[] = "tab/cam_tab_selected.png";

// Frame n (1..kLoadingFrames) of the loading animation.
std::string LoadingFrame(int n);
// Frame k (1..kRingFrames) of the doorbell's left or right ringing waves.
std::string RingFrameLeft(int k);
std::string RingFrameRight(int k);

// Every name above, frames included.
std::vector<std::string> AllNamedInCode();

}  // namespace tavrin::skin_images

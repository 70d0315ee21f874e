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

// Frame n (1..kLoadingFrames) of the loading animation.
std::string LoadingFrame(int n);
// Frame k (1..kRingFrames) of the doorbell's left or right ringing waves.
std::string RingFrameLeft(int k);
std::string RingFrameRight(int k);

// Every name above, frames included.
std::vector<std::string> AllNamedInCode();

}  // namespace tavrin::skin_images

/*
 * Builds the frame file names from their numbers and lists every image name the code uses, for the
 * skin test to check.
 */
#include "client/common/skin_images.h"

namespace tavrin::skin_images {

std::string LoadingFrame(int n) { return "bg/loading/" + std::to_string(n) + ".png"; }
std::string RingFrameLeft(int k) { return "bg/calling/left" + std::to_string(k) + ".png"; }
std::string RingFrameRight(int k) { return "bg/calling/right" + std::to_string(k) + ".png"; }

std::vector<std::string> AllNamedInCode() {
  std::vector<std::string> names{kCover,        kPictureMissing, kTreeCollapsed, kTreeExpanded,
                                 kCamTabNormal, kCamTabHot,      kCamTabPushed,  kCamTabSelected};
  // Frames count from 1, so n runs 1 to kLoadingFrames inclusive: bg/loading/1.png through
  // bg/loading/20.png.
  for (int n = 1; n <= kLoadingFrames; ++n) names.push_back(LoadingFrame(n));
  for (int k = 1; k <= kRingFrames; ++k) {
    names.push_back(RingFrameLeft(k));
    names.push_back(RingFrameRight(k));
  }
  return names;
}

}  // namespace tavrin::skin_images

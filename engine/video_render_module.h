// The render streams of the video engine: a registry from render id to the
// sink it draws into, whether the stream is started, and the last frame it
// drew (kept as I420 for snapshots). Started streams convert each delivered
// frame to ARGB once and hand it to their sink. Thread-safe: one lock
// guards the registry; a stream's sink is called under it, so RemoveRenderer
// returns only when no frame is being drawn into the removed sink.
// The newest frame delivered while its stream has no started renderer is
// kept and drawn as soon as the stream starts: a view attached just after
// the first picture was decoded shows it at once instead of waiting a whole
// frame interval for the next one. DropWaitingFrame forgets it when the
// source goes away, so a later source under the same id never shows it.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>
#include "engine/i420_video_frame.h"
#include "engine/video_render_sink.h"

namespace tavrin::webrtc {

class VideoRenderModule {
 public:
  static constexpr int kErrorNoRenderer = 12200;
  static constexpr int kErrorNoFrame = 12203;

  // Placement is recorded only: the sink owns its window.
  int AddRenderer(int renderId, VideoRenderSink* sink, unsigned zOrder, float left, float top,
                  float right, float bottom);
  int RemoveRenderer(int renderId);
  int StartRender(int renderId);
  int StopRender(int renderId);
  bool HasRenderer(int renderId);
  // 0, or kErrorNoRenderer / kErrorNoFrame.
  int GetLastRenderedFrame(int renderId, I420VideoFrame& frame);

  // Draws `frame` on stream `renderId` when it exists and is started;
  // otherwise keeps it for the stream's start.
  void DeliverFrame(int renderId, const I420VideoFrame& frame);
  // Forgets a frame kept for `renderId`'s start.
  void DropWaitingFrame(int renderId);

 private:
  struct Stream {
    VideoRenderSink* sink = nullptr;
    bool started = false;
    I420VideoFrame lastFrame;
    std::vector<uint8_t> argb;
  };
  // Converts and hands `frame` to the started stream `s`; lock_ held.
  void DrawLocked(int renderId, Stream& s, const I420VideoFrame& frame);

  std::mutex lock_;
  std::map<int, Stream> streams_;
  // Per render id: the newest frame delivered while nothing drew it.
  std::map<int, I420VideoFrame> waiting_;
};

// I420 to ARGB (B, G, R, A bytes) at `dst` with `dstStride`; false for a
// frame without pixels.
bool ConvertI420ToArgb(const I420VideoFrame& frame, uint8_t* dst, int dstStride);

}  // namespace tavrin::webrtc

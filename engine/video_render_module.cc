/*
 * Keeps one Stream per render id under a single mutex. AddRenderer registers a sink, and
 * StartRender and StopRender switch drawing on and off. DeliverFrame either draws through
 * DrawLocked or, for an absent or stopped stream, deep-copies the frame into waiting_ for
 * StartRender to draw. DrawLocked converts the frame to ARGB in the stream's reused buffer, keeps
 * an I420 copy as lastFrame for GetLastRenderedFrame, and calls the sink with the lock held.
 */
#include "engine/video_render_module.h"

#include <libyuv/convert_argb.h>
#include "engine/trace.h"

namespace tavrin::webrtc {

bool ConvertI420ToArgb(const I420VideoFrame& frame, uint8_t* dst, int dstStride) {
  if (frame.IsZeroSize()) return false;
  // libyuv returns 0 on success; any other value becomes false.
  return libyuv::I420ToARGB(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                            frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                            dst, dstStride, frame.width(), frame.height()) == 0;
}

int VideoRenderModule::AddRenderer(int renderId, VideoRenderSink* sink, unsigned zOrder,
                                   float left, float top, float right, float bottom) {
  if (sink == nullptr) return -1;
  std::lock_guard<std::mutex> guard(lock_);
  // A second AddRenderer for the same id is refused, and the first sink stays.
  if (streams_.count(renderId) != 0) {
    ENGINE_TRACE(kTraceError, kTraceVideoRenderer, renderId, "renderer %d already exists", renderId);
    return -1;
  }
  // zOrder and the rectangle are only traced; Stream keeps no placement.
  streams_[renderId].sink = sink;
  ENGINE_TRACE(kTraceStateInfo, kTraceVideoRenderer, renderId,
               "AddRenderer z %u at (%.2f, %.2f)-(%.2f, %.2f)", zOrder, left, top, right, bottom);
  return 0;
}

int VideoRenderModule::RemoveRenderer(int renderId) {
  std::lock_guard<std::mutex> guard(lock_);
  return streams_.erase(renderId) != 0 ? 0 : -1;
}

int VideoRenderModule::StartRender(int renderId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = streams_.find(renderId);
  if (it == streams_.end()) return -1;
  it->second.started = true;
  auto waiting = waiting_.find(renderId);
  if (waiting != waiting_.end()) {
    // The frame is moved out and erased before drawing, so it is drawn once; later frames to this
    // id are drawn directly.
    const I420VideoFrame frame = std::move(waiting->second);
    waiting_.erase(waiting);
    DrawLocked(renderId, it->second, frame);
  }
  return 0;
}

int VideoRenderModule::StopRender(int renderId) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = streams_.find(renderId);
  if (it == streams_.end()) return -1;
  it->second.started = false;
  return 0;
}

bool VideoRenderModule::HasRenderer(int renderId) {
  std::lock_guard<std::mutex> guard(lock_);
  return streams_.count(renderId) != 0;
}

int VideoRenderModule::GetLastRenderedFrame(int renderId, I420VideoFrame& frame) {
  ENGINE_TRACE(kTraceInfo, kTraceVideoRenderer, renderId,
               "webrtc::ViERenderImpl::GetLastRenderedFrame: render_id: %d", renderId);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = streams_.find(renderId);
  if (it == streams_.end()) {
    ENGINE_TRACE(kTraceInfo, kTraceVideoRenderer, renderId,
                 "webrtc::ViERenderImpl::GetLastRenderedFrame: No renderer with render_id: %d exist.",
                 renderId);
    return kErrorNoRenderer;
  }
  const I420VideoFrame& last = it->second.lastFrame;
  // lastFrame stays empty until DrawLocked has converted a frame for this stream.
  if (last.IsZeroSize()) return kErrorNoFrame;
  // A deep copy: the caller may keep it while the stream goes on drawing.
  if (frame.CreateFrame(last.buffer(kYPlane), last.stride(kYPlane), last.buffer(kUPlane),
                        last.stride(kUPlane), last.buffer(kVPlane), last.stride(kVPlane),
                        last.width(), last.height()) != 0)
    return kErrorNoFrame;
  frame.set_timestamp(last.timestamp());
  frame.set_render_time_ms(last.render_time_ms());
  frame.set_ntp_time_ms(last.ntp_time_ms());
  return 0;
}

void VideoRenderModule::DeliverFrame(int renderId, const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) return;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = streams_.find(renderId);
  if (it == streams_.end() || !it->second.started) {
    // Each new frame replaces the kept one in place. If the copy fails, the entry is erased, so
    // StartRender draws nothing and the older kept frame is lost as well.
    I420VideoFrame& kept = waiting_[renderId];
    if (kept.CreateFrame(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                         frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                         frame.width(), frame.height()) != 0) {
      waiting_.erase(renderId);
      return;
    }
    kept.set_timestamp(frame.timestamp());
    kept.set_render_time_ms(frame.render_time_ms());
    kept.set_ntp_time_ms(frame.ntp_time_ms());
    return;
  }
  DrawLocked(renderId, it->second, frame);
}

void VideoRenderModule::DropWaitingFrame(int renderId) {
  std::lock_guard<std::mutex> guard(lock_);
  waiting_.erase(renderId);
}

void VideoRenderModule::DrawLocked(int renderId, Stream& s, const I420VideoFrame& frame) {
  // Rows are packed: a 640x480 frame gives a stride of 2560 bytes and a 1,228,800-byte buffer,
  // resized for each frame.
  const int stride = frame.width() * 4;
  s.argb.resize(static_cast<size_t>(stride) * static_cast<size_t>(frame.height()));
  // A failed conversion draws nothing and leaves lastFrame as it was.
  if (!ConvertI420ToArgb(frame, s.argb.data(), stride)) return;
  if (s.lastFrame.CreateFrame(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                              frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                              frame.width(), frame.height()) == 0) {
    s.lastFrame.set_timestamp(frame.timestamp());
    s.lastFrame.set_render_time_ms(frame.render_time_ms());
    s.lastFrame.set_ntp_time_ms(frame.ntp_time_ms());
  }
  VideoRenderImage image{s.argb.data(), frame.width(), frame.height(), stride, frame.timestamp(),
                         frame.render_time_ms()};
  // The image points into s.argb, which this stream's next frame overwrites, so the sink must copy
  // what it keeps.
  s.sink->RenderFrame(renderId, image);
}

}  // namespace tavrin::webrtc

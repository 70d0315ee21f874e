/*
 * Decodes H.264 access units with libavcodec and hands each picture to the registered callback as
 * an I420 frame. InitDecode (re)creates the codec context, frame and packet, always after a
 * Release. Decode copies each input into a zero-padded buffer, sends it as one packet and drains
 * every picture through DeliverFrame. DeliverFrame either wraps the decoder's own 4:2:0 planes by
 * reference or converts other formats into decodedImage_. The callback must be registered and
 * InitDecode must succeed before Decode. A failed decode calls Reset, which reopens the decoder
 * with the settings saved by the last InitDecode.
 */
#include "sdk/codec/h264_decoder.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "base/log_sampler.h"
#include "sdk/codec/av_log_callback.h"
#include "sdk/codec/codec_trace.h"

namespace tavrin::webrtc {
namespace {

// Every trace in this file is filed under the video coding module.
constexpr TraceModule kModule = kTraceVideoCoding;

}  // namespace

// The limit only takes effect when InitDecode copies it into each new codec context.
H264Decoder::H264Decoder(int64_t maxPixels) : maxPixels_(maxPixels) {
  CODEC_TRACE(kTraceStream, kModule, "H264Decoder");
}

H264Decoder::~H264Decoder() {
  // Release frees the libav objects. ResetSize then drops the output frame's buffer, including any
  // decoder picture it still holds by reference.
  Release();
  decodedImage_.ResetSize();
}

int32_t H264Decoder::InitDecode(const VideoCodec* settings, int32_t numberOfCores) {
  // Every reset (a sender's broken picture) opens the decoder again.
  static LogSampler initLog;
  CODEC_TRACE_SAMPLED(initLog, kTraceInfo, kModule, "===>");
  // Clears any previous context, so Reset can call InitDecode again without leaking the old
  // decoder.
  const int32_t released = Release();
  if (released < 0) return released;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    CODEC_TRACE(kTraceError, kModule, "no H.264 decoder in libavcodec");
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  context_ = avcodec_alloc_context3(codec);
  if (!context_) return WEBRTC_VIDEO_CODEC_MEMORY;
  context_->pix_fmt = AV_PIX_FMT_YUV420P;
  context_->flags2 |= AV_CODEC_FLAG2_FAST;
  // With null settings the size starts at zero, and the stream's own parameter sets supply it.
  context_->width = settings ? settings->width : 0;
  context_->height = settings ? settings->height : 0;
  // Live decoding: one thread, no frame delay; streams are outside input.
  context_->thread_count = 1;
  // libavcodec refuses any stream picture with more than this many pixels.
  context_->max_pixels = maxPixels_;
  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!picture_ || !packet_) {
    Release();
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  av_frame_unref(picture_);
  // codec_ is what Reset reopens with. A null `settings` keeps the previous copy.
  if (settings) codec_ = *settings;
  numberOfCores_ = numberOfCores;
  // Without a size (the stream will give it) there is nothing to compute,
  // and libavutil would log the zero size as an error.
  const int size = context_->width > 0 && context_->height > 0
                       ? av_image_get_buffer_size(AV_PIX_FMT_YUV420P, context_->width,
                                                  context_->height, 1)
                       : -1;
  // The size is only logged. For example, 640x480 gives 640*480*3/2 = 460800 bytes, and a zero
  // width or height gives -1.
  if (size < 0) {
    static LogSampler noSizeLog;
    CODEC_TRACE_SAMPLED(noSizeLog, kTraceInfo, kModule, "width %d, height %d, size=%d", context_->width,
                        context_->height, size);
  }
  // The callback goes in before the open, so reports made while opening can reach the scoped flag
  // below.
  InstallAvLogCallback();
  bool openError = false;
  int opened;
  {
    // The target covers only the open call and is dropped at the end of this block.
    ScopedDecodeErrorTarget target(&openError);
    opened = avcodec_open2(context_, codec, nullptr);
  }
  if (opened < 0) {
    CODEC_TRACE(kTraceError, kModule, "%s open decoder failed!", "webrtc::H264Decoder::InitDecode");
    Release();
    // The negative libavcodec code is returned as it is, after all objects are freed again.
    return opened;
  }
  inited_ = true;
  // A new decoder starts without the error left by a previous decode.
  decodeError_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                            const CodecSpecificInfo*, int64_t) {
  static constexpr char kName[] = "webrtc::H264Decoder::Decode";
  if (!inited_) {
    CODEC_TRACE(kTraceError, kModule, "%s ERROR 1", kName);
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // A null buffer is refused before anything is copied.
  if (!image._buffer) {
    CODEC_TRACE(kTraceError, kModule, "%s ERROR 2", kName);
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (!callback_) {
    CODEC_TRACE(kTraceError, kModule, "%s ERROR 3", kName);
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // An empty input is logged and accepted as a no-op.
  if (image._length == 0) {
    CODEC_TRACE(kTraceError, kModule, "inputImage._length = %u", 0u);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // The packet size is an int and the copy adds padding, so the length plus the padding must fit
  // in INT32_MAX.
  if (image._length > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const unsigned length = static_cast<unsigned>(image._length);
  // The lines below come with a sender's pictures, as often as it likes:
  // each is sampled.
  if (image._frameType == kKeyFrame) {
    static LogSampler keyFrameLog;
    CODEC_TRACE_SAMPLED(keyFrameLog, kTraceInfo, kModule, "got keyframe,length = %u", length);
  }
  // libavcodec's bitstream reader may read a little past the end: the copy
  // carries the zero padding it requires.
  input_.resize(image._length + AV_INPUT_BUFFER_PADDING_SIZE);
  memcpy(input_.data(), image._buffer, image._length);
  memset(input_.data() + image._length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet points into input_, which stays valid until the next Decode or Release.
  packet_->data = input_.data();
  packet_->size = static_cast<int>(length);

  // The flag is cleared before each packet, so only reports from this decode count.
  decodeError_ = false;
  // The flag stays a target until Decode returns, so it covers the send, the receives and the
  // delivery.
  ScopedDecodeErrorTarget target(&decodeError_);
  // One packet may yield no picture or several, and the loop below collects each of them.
  int ret = avcodec_send_packet(context_, packet_);
  bool got = false;
  while (ret >= 0 && !decodeError_) {
    const int received = avcodec_receive_frame(context_, picture_);
    // EAGAIN means the decoder needs more input. Both codes end the loop normally.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) {
      ret = received;
      break;
    }
    // A report made during the receive discards that picture even though it came back.
    if (decodeError_) break;
    got = true;
    const bool shown = DeliverFrame(image._timeStamp);
    // picture_ must be unreferenced before the next receive reuses it. A held clone keeps its own
    // reference to the planes.
    av_frame_unref(picture_);
    if (!shown) {
      static LogSampler notShownLog;
      CODEC_TRACE_SAMPLED(notShownLog, kTraceError, kModule, "cannot show a picture of format %d, %dx%d",
                          context_->pix_fmt, context_->width, context_->height);
      // An unshowable format returns an error without resetting the decoder.
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  }
  if (decodeError_) {
    static LogSampler decodeErrorLog;
    CODEC_TRACE_SAMPLED(decodeErrorLog, kTraceError, kModule, "decodeError, ret:%d", ret);
    // After a reported warning or error the decoder is reopened and starts cleanly at a later key
    // frame.
    Reset();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (ret < 0) {
    static LogSampler failedLog;
    CODEC_TRACE_SAMPLED(failedLog, kTraceError, kModule,
                        "avcodec_decode_video2() return %d, inputImage._length = %u,reset codec", ret, length);
    Reset();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  static LogSampler noFrameLog;
  // No picture is normal while the decoder still waits for the rest of a picture.
  if (!got) CODEC_TRACE_SAMPLED(noFrameLog, kTraceInfo, kModule, "no frame could be decompressed");
  return WEBRTC_VIDEO_CODEC_OK;
}

bool H264Decoder::DeliverFrame(uint32_t timestamp) {
  const AVFrame* f = picture_;
  const int w = f->width, h = f->height;
  // Chroma width rounds up. For example, w = 641 gives halfW = 321.
  const int halfW = (w + 1) / 2;
  // Only planar 4:2:0 with a reference-counted buffer and positive strides is wrapped. Other
  // frames, such as those with negative strides, go to the copy path below.
  if ((f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) && f->buf[0] != nullptr &&
      f->linesize[0] > 0 && f->linesize[1] > 0 && f->linesize[2] > 0) {
    // The decoder's own picture, held by a reference of its own: nothing is
    // copied, and the decoder does not write a picture while it is held.
    std::shared_ptr<const void> held(av_frame_clone(f), [](const void* frame) {
      AVFrame* owned = static_cast<AVFrame*>(const_cast<void*>(frame));
      av_frame_free(&owned);
    });
    // If av_frame_clone fails, or the frame cannot be built over the planes, the code falls
    // through to the copying path.
    if (held && decodedImage_.CreateFrameOver(held, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                              f->data[2], f->linesize[2], w, h) == 0) {
      decodedImage_.set_timestamp(timestamp);
      callback_->Decoded(decodedImage_);
      // Let the decoder have its picture back as soon as nobody shows it.
      decodedImage_.ResetSize();
      return true;
    }
  }
  // The copy target has tight strides: w for luma and halfW for each chroma plane.
  if (decodedImage_.CreateEmptyFrame(w, h, w, halfW, halfW) != 0) return false;
  uint8_t* y = decodedImage_.buffer(kYPlane);
  uint8_t* u = decodedImage_.buffer(kUPlane);
  uint8_t* v = decodedImage_.buffer(kVPlane);
  const uint8_t* const* s = f->data;
  const int* ss = f->linesize;
  int rc;
  // 4:2:2 halves the chroma rows, 4:4:4 halves chroma in both directions, and gray gets chroma
  // planes filled in.
  switch (f->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:  // only when the picture cannot be held
      rc = libyuv::I420Copy(s[0], ss[0], s[1], ss[1], s[2], ss[2], y, w, u, halfW, v, halfW, w, h);
      break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      rc = libyuv::I422ToI420(s[0], ss[0], s[1], ss[1], s[2], ss[2], y, w, u, halfW, v, halfW, w,
                              h);
      break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      rc = libyuv::I444ToI420(s[0], ss[0], s[1], ss[1], s[2], ss[2], y, w, u, halfW, v, halfW, w,
                              h);
      break;
    case AV_PIX_FMT_GRAY8:
      rc = libyuv::I400ToI420(s[0], ss[0], y, w, u, halfW, v, halfW, w, h);
      break;
    default:
      // Any other pixel format counts as not showable.
      rc = -1;
  }
  if (rc != 0) {
    // The half-written frame is dropped so no partial picture is kept.
    decodedImage_.ResetSize();
    return false;
  }
  decodedImage_.set_timestamp(timestamp);
  callback_->Decoded(decodedImage_);
  return true;
}

int32_t H264Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  // A null callback is accepted, and Decode then returns UNINITIALIZED.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Each libav free call nulls its pointer, so Release may run repeatedly: before each InitDecode,
// after a failed open and in the destructor.
int32_t H264Decoder::Release() {
  CODEC_TRACE(kTraceStream, kModule, "webrtc::H264Decoder::Release");
  input_.clear();
  // Returns the input copy's memory and not just its length.
  input_.shrink_to_fit();
  if (context_) avcodec_free_context(&context_);
  if (picture_) av_frame_free(&picture_);
  if (packet_) av_packet_free(&packet_);
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::Reset() {
  // A decoder that was never opened has nothing to reopen.
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // A copy is taken because InitDecode assigns codec_ from its argument.
  const VideoCodec settings = codec_;
  // The result is ignored. If the reopen fails, inited_ stays false and the next Decode returns
  // UNINITIALIZED.
  InitDecode(&settings, 1);
  static LogSampler resetLog;
  CODEC_TRACE_SAMPLED(resetLog, kTraceInfo, kModule, "Decoder Reset");
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264Decoder::SetCodecConfigParameters(const uint8_t*, int32_t) {
  // Out-of-band configuration is not supported.
  return WEBRTC_VIDEO_CODEC_ERROR;
}

VideoDecoder* H264Decoder::Copy() {
  CODEC_TRACE(kTraceStream, kModule, "webrtc::H264Decoder::Copy");
  // This decoder cannot be copied: the result is always null.
  return nullptr;
}

}  // namespace tavrin::webrtc

// The video half of the engine wrapper layer (see vie_wrapper.h).
#include "sdk/media/vie_wrapper.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/voice_engine.h"
#include "sdk/media/media_api_trace.h"
#include "sdk/media/render_target_sink.h"

namespace tavrin {

// The voice engine ViE_Init ties the video engine to (voe_wrapper.cc).
webrtc::VoiceEngine* VoE_Engine();

namespace {

using namespace webrtc;  // NOLINT: the engine's names read as in its interface

// Holds the engine and each sub-interface taken from it. Every field is null until
// ViE_GetVideoEngine fills it and is null again after a successful ViE_Terminate; the VIE_REQUIRE
// checks rely on this.
struct VideoRecord {
  VideoEngine* engine = nullptr;
  ViEBase* base = nullptr;
  ViECodec* codec = nullptr;
  ViENetwork* netw = nullptr;
  ViERTP_RTCP* rtp = nullptr;
  ViERender* render = nullptr;
  ViECapture* capture = nullptr;
  ViEExternalCodec* externalCodec = nullptr;
  ViEImageProcess* imgProc = nullptr;
};

// One engine record for the whole process, read by every function below without taking a lock.
VideoRecord vieData;

std::mutex renderLock;  // guards renderSinks
// Owns the sink for each render id the engine draws into. An entry is dropped when its renderer is
// removed or replaced, or when the engine is terminated.
std::map<int, std::unique_ptr<RenderTargetSink>> renderSinks;

// Releases a sub-interface and nulls the caller's pointer only on success. A null pointer or a
// negative Release result leaves the pointer as it was and reports false.
template <class T>
bool ReleaseInterface(T*& api) {
  if (api == nullptr || api->Release() < 0) return false;
  api = nullptr;
  return true;
}

}  // namespace

// Returns `fail` from the calling function when the named sub-interface is null. Because it
// expands to an unbraced if, it has to be used as a complete statement.
#define VIE_REQUIRE(api, fail) \
  if (vieData.api == nullptr) return fail;
// Does the same, but logs `text` before returning.
#define VIE_REQUIRE_TEXT(api, text, fail) \
  if (vieData.api == nullptr) {           \
    MEDIAAPI_ERROR(text);                 \
    return fail;                          \
  }

// True once VideoEngine::Create has succeeded, even if a sub-interface failed after it, until
// ViE_Terminate deletes the engine.
bool ViE_Exists() { return vieData.engine != nullptr; }

// Creates the engine, then takes each sub-interface in turn and returns -1 at the first that
// fails; the ones already taken stay in vieData. Calling again while an engine exists fails.
int ViE_GetVideoEngine() {
  MEDIAAPI_DEBUG("GetVideoEngine");
  if (vieData.engine != nullptr) {
    MEDIAAPI_ERROR("ViE already got");
    return -1;
  }
  vieData.engine = VideoEngine::Create();
  if (vieData.engine == nullptr) {
    MEDIAAPI_ERROR("Get ViE failed");
    return -1;
  }
  VideoEngine* e = vieData.engine;
  if ((vieData.base = ViEBase::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get base sub-API failed"); return -1; }
  if ((vieData.codec = ViECodec::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get codec sub-API failed"); return -1; }
  if ((vieData.netw = ViENetwork::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get network sub-API failed"); return -1; }
  if ((vieData.rtp = ViERTP_RTCP::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get RTP sub-API failed"); return -1; }
  if ((vieData.render = ViERender::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get Render sub-API failed"); return -1; }
  if ((vieData.capture = ViECapture::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get Capture sub-API failed"); return -1; }
  if ((vieData.externalCodec = ViEExternalCodec::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get External Codec sub-API failed"); return -1; }
  if ((vieData.imgProc = ViEImageProcess::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get imgProc sub-API failed"); return -1; }
  return 0;
}

// Needs ViE_GetVideoEngine first and returns the result of base Init. The voice engine is attached
// whenever one exists, even if Init failed, and a failed attach is only logged.
int ViE_Init() {
  MEDIAAPI_DEBUG("Init");
  if (vieData.engine == nullptr || vieData.base == nullptr) return -1;
  const int result = vieData.base->Init();
  MEDIAAPI_DEBUG("Init return %d", result);
  if (VoiceEngine* voice = VoE_Engine(); voice != nullptr) {
    MEDIAAPI_DEBUG("SetVoiceEngine");
    if (vieData.base->SetVoiceEngine(voice) != 0) MEDIAAPI_DEBUG("SetVoiceEngine failed");
  }
  return result;
}

// Releases every sub-interface before deleting the engine; a failed release is logged and teardown
// goes on. If Delete fails, vieData keeps the engine pointer and the render sinks are kept.
int ViE_Terminate() {
  MEDIAAPI_DEBUG("Terminate");
  if (!ReleaseInterface(vieData.rtp)) MEDIAAPI_ERROR("Failed to release RTP sub-API");
  if (!ReleaseInterface(vieData.netw)) MEDIAAPI_ERROR("Failed to release Network sub-API");
  if (!ReleaseInterface(vieData.codec)) MEDIAAPI_ERROR("Failed to release Codec sub-API");
  if (!ReleaseInterface(vieData.render)) MEDIAAPI_ERROR("Failed to release Render sub-API");
  if (!ReleaseInterface(vieData.capture)) MEDIAAPI_ERROR("Failed to release Capture sub-API");
  if (!ReleaseInterface(vieData.base)) MEDIAAPI_ERROR("Failed to release Base sub-API");
  if (!ReleaseInterface(vieData.externalCodec)) MEDIAAPI_ERROR("Failed to release External Codec sub-API");
  if (!ReleaseInterface(vieData.imgProc)) MEDIAAPI_ERROR("Failed to release image proc sub-API");
  if (vieData.engine == nullptr || !VideoEngine::Delete(vieData.engine)) {
    MEDIAAPI_ERROR("Failed to delete ViE ");
    return -1;
  }
  // Resets the engine pointer along with the already-nulled interfaces, so ViE_Exists turns false
  // and ViE_GetVideoEngine can run again.
  vieData = VideoRecord{};
  // The engine that drew into them is gone.
  std::lock_guard<std::mutex> guard(renderLock);
  renderSinks.clear();
  return 0;
}

// Connects the new channel to an audio channel only when a non-negative one is given; the connect
// result does not change the return.
int ViE_CreateChannel(int audioChannel) {
  MEDIAAPI_DEBUG("CreateChannel");
  if (vieData.engine == nullptr) return -1;
  VIE_REQUIRE(base, -1);
  int channel = -1;
  if (vieData.base->CreateChannel(channel) != 0) return -1;
  if (audioChannel >= 0) vieData.base->ConnectAudioChannel(channel, audioChannel);
  return channel;
}

// Returns the channel id the engine assigns, or -1 when creation fails.
int ViE_CreateRecvChannel(int originalChannel) {
  MEDIAAPI_DEBUG("ViE_CreateRecvChannel");
  if (vieData.engine == nullptr) return -1;
  VIE_REQUIRE(base, -1);
  int channel = -1;
  if (vieData.base->CreateReceiveChannel(channel, originalChannel) != 0) return -1;
  return channel;
}

// Disconnects audio first, but returns only DeleteChannel's result, so a channel without audio
// still deletes.
int ViE_DeleteChannel(int channel) {
  VIE_REQUIRE(base, -1);
  vieData.base->DisconnectAudioChannel(channel);
  return vieData.base->DeleteChannel(channel);
}

int ViE_StartSend(int channel) {
  MEDIAAPI_DEBUG("StartSend");
  VIE_REQUIRE(base, -1);
  return vieData.base->StartSend(channel);
}

int ViE_StartReceive(int channel) {
  MEDIAAPI_DEBUG("StartReceive");
  VIE_REQUIRE(base, -1);
  return vieData.base->StartReceive(channel);
}

int ViE_StopReceive(int channel) {
  MEDIAAPI_DEBUG("StopReceive");
  VIE_REQUIRE(base, -1);
  return vieData.base->StopReceive(channel);
}

int ViE_NumberOfCodecs() {
  VIE_REQUIRE(codec, -1);
  return vieData.codec->NumberOfCodecs();
}

// listIndex has to fit an unsigned char, 0..255; anything else fails before the engine is asked.
int ViE_GetCodec(int listIndex, VideoCodec* codec) {
  VIE_REQUIRE(codec, -1);
  if (codec == nullptr || listIndex < 0 || listIndex > 255) return -1;
  return vieData.codec->GetCodec(static_cast<unsigned char>(listIndex), *codec);
}

int ViE_SetSendCodec(int channel, const VideoCodec& codec) {
  VIE_REQUIRE(codec, -1);
  return vieData.codec->SetSendCodec(channel, codec);
}

int ViE_SetReceiveCodec(int channel, const VideoCodec& codec) {
  VIE_REQUIRE(codec, -1);
  return vieData.codec->SetReceiveCodec(channel, codec);
}

// Both observers are deregistered first, so a call replaces any earlier ones, and a null argument
// leaves that side without an observer. The registration results are not returned.
int ViE_SetCallback(int channel, ViEDecoderObserver* decoder, ViEEncoderObserver* encoder) {
  MEDIAAPI_DEBUG("SetCallback");
  VIE_REQUIRE(codec, -1);
  vieData.codec->DeregisterDecoderObserver(channel);
  vieData.codec->DeregisterEncoderObserver(channel);
  if (decoder != nullptr) vieData.codec->RegisterDecoderObserver(channel, *decoder);
  if (encoder != nullptr) vieData.codec->RegisterEncoderObserver(channel, *encoder);
  return 0;
}

int ViE_ClearCallback(int channel) {
  MEDIAAPI_DEBUG("ClearCallback");
  VIE_REQUIRE(codec, -1);
  vieData.codec->DeregisterDecoderObserver(channel);
  vieData.codec->DeregisterEncoderObserver(channel);
  return 0;
}

int ViE_RegisterEncoder(int channel, int payloadType, VideoEncoder* encoder) {
  VIE_REQUIRE_TEXT(externalCodec, "vieData.externalCodec is NULL", -1);
  return vieData.externalCodec->RegisterExternalSendCodec(channel, static_cast<unsigned char>(payloadType),
                                                          encoder, true);
}

int ViE_DeRegisterEncoder(int channel, int payloadType) {
  VIE_REQUIRE_TEXT(externalCodec, "vieData.externalCodec is NULL", -1);
  return vieData.externalCodec->DeRegisterExternalSendCodec(channel, static_cast<unsigned char>(payloadType));
}

int ViE_RegisterDecoder(int channel, int payloadType, VideoDecoder* decoder) {
  VIE_REQUIRE_TEXT(externalCodec, "vieData.externalCodec is NULL", -1);
  return vieData.externalCodec->RegisterExternalReceiveCodec(channel, static_cast<unsigned char>(payloadType),
                                                             decoder, false, 0);
}

int ViE_DeRegisterDecoder(int channel, int payloadType) {
  VIE_REQUIRE_TEXT(externalCodec, "vieData.externalCodec is NULL", -1);
  return vieData.externalCodec->DeRegisterExternalReceiveCodec(channel, static_cast<unsigned char>(payloadType));
}

// A null transport deregisters the channel's send transport instead of registering one.
int ViE_RegisterSendTransport(int channel, Transport* transport) {
  VIE_REQUIRE(netw, -1);
  if (transport == nullptr) return vieData.netw->DeregisterSendTransport(channel);
  return vieData.netw->RegisterSendTransport(channel, *transport);
}

// Null data or a negative length is refused here; a zero length reaches the engine.
int ViE_ReceivedRTPPacket(int channel, const void* data, int length) {
  VIE_REQUIRE(netw, -1);
  if (data == nullptr || length < 0) return -1;
  return vieData.netw->ReceivedRTPPacket(channel, data, static_cast<size_t>(length));
}

int ViE_ReceivedRTCPPacket(int channel, const void* data, int length) {
  VIE_REQUIRE(netw, -1);
  if (data == nullptr || length < 0) return -1;
  return vieData.netw->ReceivedRTCPPacket(channel, data, static_cast<size_t>(length));
}

int ViE_SetMTU(int channel, unsigned int mtu) {
  VIE_REQUIRE_TEXT(netw, "vieData.netw is NULL", -1);
  return vieData.netw->SetMTU(channel, mtu);
}

int ViE_DisableRTCPMode(int channel) {
  VIE_REQUIRE_TEXT(rtp, "vieData.rtp is NULL", -1);
  return vieData.rtp->SetRTCPStatus(channel, kRtcpNone);
}

int ViE_EnableNACK(int channel, bool enable) {
  VIE_REQUIRE(rtp, -1);
  const int result = vieData.rtp->SetNACKStatus(channel, enable);
  MEDIAAPI_DEBUG("EnableNACK(%d) ret:%d", enable ? 1 : 0, result);
  return result;
}

int ViE_EnablePLI(int channel, bool enable) {
  VIE_REQUIRE(rtp, -1);
  MEDIAAPI_DEBUG("%s", enable ? "EnablePLI enable" : "EnablePLI disable");
  // Enabling asks for key frames by RTCP PLI; disabling turns key-frame requests off altogether.
  return vieData.rtp->SetKeyFrameRequestMethod(channel, enable ? kViEKeyFrameRequestPliRtcp
                                                               : kViEKeyFrameRequestNone);
}

// Only the received byte count is handed out; the sent counters and the received packet count are
// read and discarded. The output is written only on success.
int ViE_GetReceivedRTPStatistics(int channel, uint32_t* bytesReceived) {
  VIE_REQUIRE_TEXT(rtp, "vieData.rtp is NULL", -1);
  unsigned int bytesSent = 0, packetsSent = 0, bytes = 0, packets = 0;
  const int result = vieData.rtp->GetRTPStatistics(channel, bytesSent, packetsSent, bytes, packets);
  if (result == 0 && bytesReceived != nullptr) *bytesReceived = bytes;
  return result;
}

// Reads into a local so *stats changes only when the engine call succeeds.
int ViE_GetChannelStatistics(int channel, webrtc::VideoChannelStats* stats) {
  VIE_REQUIRE_TEXT(rtp, "vieData.rtp is NULL", -1);
  webrtc::VideoChannelStats read;
  const int result = vieData.rtp->GetChannelStatistics(channel, read);
  if (result == 0 && stats != nullptr) *stats = read;
  return result;
}

// The three trailing outputs are not requested.
int ViE_GetRTCPNTPS(int channel, uint32_t* seconds, uint32_t* fraction) {
  VIE_REQUIRE_TEXT(rtp, "vieData.rtp is NULL", -1);
  return vieData.rtp->GetRemoteRtcpNtp(channel, seconds, fraction, nullptr, nullptr, nullptr);
}

// A null or empty file name is refused before the engine is asked; only incoming packets are
// dumped.
int ViE_StartIncomingRTPDump(int channel, const char* fileName) {
  VIE_REQUIRE_TEXT(rtp, "video RTP_RTCP interface is null", -1);
  if (fileName == nullptr || fileName[0] == '\0') {
    MEDIAAPI_ERROR("Video StartRTPDump file name error");
    return -1;
  }
  if (vieData.rtp->StartRTPDump(channel, fileName, kRtpIncoming) != 0) {
    MEDIAAPI_ERROR("Video StartRTPDump error");
    return -1;
  }
  return 0;
}

int ViE_StopIncomingRTPDump(int channel) {
  VIE_REQUIRE_TEXT(rtp, "video RTP_RTCP interface is null", -1);
  if (vieData.rtp->StopRTPDump(channel, kRtpIncoming) != 0) {
    MEDIAAPI_ERROR("Video StopRTPDump error");
    return -1;
  }
  return 0;
}

// Binds a render id to a window through a RenderTargetSink held in renderSinks. Binding the same
// window again does nothing and returns 0. A different window first has the old renderer removed
// and the old target cleared. The new sink is stored only when the engine accepts it; otherwise it
// is destroyed on return.
int ViE_AddRenderer(int renderId, RenderHandle window) {
  MEDIAAPI_DEBUG("AddRenderer");
  if (vieData.engine == nullptr) return -1;
  VIE_REQUIRE(render, -1);
  // A null window is refused before the lock is taken.
  if (window == nullptr) return -1;
  std::lock_guard<std::mutex> guard(renderLock);
  auto it = renderSinks.find(renderId);
  if (it != renderSinks.end()) {
    if (it->second->target() == window) return 0;
    // A view reopened in a new window: the old window gets nothing more.
    vieData.render->RemoveRenderer(renderId);
    it->second->target()->Clear();
    renderSinks.erase(it);
  }
  auto sink = std::make_unique<RenderTargetSink>(window);
  const int result = vieData.render->AddRenderer(renderId, sink.get(), 0, 0.0f, 0.0f, 1.0f, 1.0f);
  if (result == 0) renderSinks[renderId] = std::move(sink);
  return result;
}

// Holds renderLock across the engine call, so AddRenderer cannot rebind the id in the meantime.
// The target is cleared and the sink freed even when the engine reports a failure.
int ViE_RemoveRenderer(int renderId) {
  MEDIAAPI_DEBUG("RemoveRenderer");
  if (vieData.engine == nullptr) return -1;
  VIE_REQUIRE(render, -1);
  std::lock_guard<std::mutex> guard(renderLock);
  // The engine returns only when no picture is drawn into the sink.
  const int result = vieData.render->RemoveRenderer(renderId);
  auto it = renderSinks.find(renderId);
  if (it != renderSinks.end()) {
    it->second->target()->Clear();
    renderSinks.erase(it);
  }
  return result;
}

int ViE_StartRender(int renderId) {
  MEDIAAPI_DEBUG("StartRender");
  VIE_REQUIRE(render, -1);
  return vieData.render->StartRender(renderId);
}

int ViE_StopRender(int renderId) {
  MEDIAAPI_DEBUG("StopRender");
  VIE_REQUIRE(render, -1);
  return vieData.render->StopRender(renderId);
}

// A null frame fails here with -1.
int ViE_GetLastRenderedFrame(int renderId, I420VideoFrame* frame) {
  VIE_REQUIRE_TEXT(render, "vieData.render is NULL", -1);
  if (frame == nullptr) return -1;
  return vieData.render->GetLastRenderedFrame(renderId, *frame);
}

int ViE_DeRegisterRenderCallback(int channel) {
  VIE_REQUIRE_TEXT(imgProc, "vieData.imgProc is NULL", -1);
  return vieData.imgProc->DeRegisterPreRenderCallback(channel);
}

int ViE_EnableColorEnhancement(int channel, bool enable) {
  VIE_REQUIRE_TEXT(imgProc, "vieData.imgProc is NULL", -1);
  return vieData.imgProc->EnableColorEnhancement(channel, enable);
}

int ViE_NumberOfCaptureDevices() {
  VIE_REQUIRE(capture, -1);
  return vieData.capture->NumberOfCaptureDevices();
}

// Logs every capture device by walking indexes until one fails. It then looks up deviceIndex again
// and allocates that device by its unique name. It returns the capture id; the StartCapture result
// is only logged.
int ViE_StartCamera(int deviceIndex) {
  if (vieData.engine == nullptr) return -1;
  VIE_REQUIRE(capture, -1);
  char name[64];
  char unique[256];
  for (unsigned n = 0;; ++n) {
    const int ret = vieData.capture->GetCaptureDevice(n, name, sizeof(name), unique, sizeof(unique));
    MEDIAAPI_DEBUG("GetCaptureDevice ret %d devicenum %u deviceUniqueName %s", ret, n, ret == 0 ? unique : "");
    if (ret != 0) break;
  }
  // A negative index, or one the engine does not list, returns -1 without allocating anything.
  if (deviceIndex < 0 ||
      vieData.capture->GetCaptureDevice(static_cast<unsigned>(deviceIndex), name, sizeof(name), unique,
                                        sizeof(unique)) != 0)
    return -1;
  int captureId = -1;
  const int allocated = vieData.capture->AllocateCaptureDevice(unique, sizeof(unique), captureId);
  // A positive failure code becomes -1, so the return is negative on every failure.
  if (allocated != 0) return allocated < 0 ? allocated : -1;
  if (captureId < 0) return captureId;
  const int started = vieData.capture->StartCapture(captureId, CaptureCapability{});
  MEDIAAPI_DEBUG("ViE_StartCamera(), StartCapture ret %d ", started);
  return captureId;
}

int ViE_StopCamera(int channel, int captureId) {
  VIE_REQUIRE(capture, -1);
  // Both calls always run, since this is a bitwise OR and not ||. Their combined result is only
  // logged; release runs whatever they returned, and its result is the one returned.
  const int stopped = vieData.capture->StopCapture(captureId) | vieData.capture->DisconnectCaptureDevice(channel);
  MEDIAAPI_DEBUG("StopCapture  ret %d ", stopped);
  const int released = vieData.capture->ReleaseCaptureDevice(captureId);
  MEDIAAPI_DEBUG("ReleaseCaptureDevice  ret %d ", released);
  return released;
}

int ViE_ConnectCaptureDevice(int captureId, int channel) {
  VIE_REQUIRE(capture, -1);
  const int result = vieData.capture->ConnectCaptureDevice(captureId, channel);
  MEDIAAPI_DEBUG("ConnectCaptureDevice ret %d ", result);
  return result;
}

// Allocates an external capture device and connects it to channel. Its id and input interface go
// out through whichever outputs are non-null, and the return is the connect result.
int ViE_CreateExternalCapture(int channel, int* captureId, ViEExternalCapture** capture) {
  VIE_REQUIRE_TEXT(capture, "vieData.capture is NULL", -1);
  int id = -1;
  ViEExternalCapture* external = nullptr;
  if (vieData.capture->AllocateExternalCaptureDevice(id, external) != 0) {
    MEDIAAPI_ERROR("AllocateExternalCaptureDevice failed");
    return -1;
  }
  if (captureId != nullptr) *captureId = id;
  if (capture != nullptr) *capture = external;
  return vieData.capture->ConnectCaptureDevice(id, channel);
}

// Only 90, 180 and 270 rotate; any other value, -90 and 360 included, means no rotation.
RotateCapturedFrame RotationFromDegrees(int degrees) {
  switch (degrees) {
    case 90: return RotateCapturedFrame_90;
    case 180: return RotateCapturedFrame_180;
    case 270: return RotateCapturedFrame_270;
    default: return RotateCapturedFrame_0;
  }
}

int ViE_SetRotation(int captureId, int degrees) {
  VIE_REQUIRE(capture, -1);
  const int result = vieData.capture->SetRotateCapturedFrames(captureId, RotationFromDegrees(degrees));
  MEDIAAPI_INFO("ViE_SetRotation ret %d degrees %d", result, degrees);
  return result;
}

// A null observer deregisters. Otherwise the brightness alarm is turned on along with the
// registration, and the return is 1 when either step failed and 0 when both worked.
int ViE_RegisterObserver(int captureId, ViECaptureObserver* observer) {
  VIE_REQUIRE_TEXT(capture, "vieData.capture is NULL", -1);
  if (observer == nullptr) return vieData.capture->DeregisterObserver(captureId);
  const int registered = vieData.capture->RegisterObserver(captureId, *observer);
  const int alarm = vieData.capture->EnableBrightnessAlarm(captureId, true);
  return (registered != 0 || alarm != 0) ? 1 : 0;
}

int ViE_EnableMDAlarm(int captureId, bool enable, float sensitivity) {
  VIE_REQUIRE_TEXT(capture, "vieData.capture is NULL", -1);
  return vieData.capture->EnableMDAlarm(captureId, enable, sensitivity);
}

}  // namespace tavrin

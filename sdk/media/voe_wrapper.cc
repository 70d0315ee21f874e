// The voice half of the engine wrapper layer (see voe_wrapper.h).
#include "sdk/media/voe_wrapper.h"

#include <memory>
#include <string>

#include "base/logging.h"
#include "engine/audio_device.h"
#include "engine/audio_device_null.h"
#include "engine/voice_engine.h"
#include "sdk/media/looping_wav_device.h"
#include "sdk/media/media_api_trace.h"

namespace tavrin {

namespace {

using namespace webrtc;  // NOLINT: the engine's names read as in its interface

// Holds the one voice engine and its eight sub-interface pointers; assigning VoiceRecord{} nulls
// every field at once, which is how creation failure and deletion return to the no-engine state.
struct VoiceRecord {
  VoiceEngine* engine = nullptr;
  VoEBase* base = nullptr;
  VoECodec* codec = nullptr;
  VoEFile* file = nullptr;
  VoENetwork* network = nullptr;
  VoEAudioProcessing* apm = nullptr;
  VoEVolumeControl* volume = nullptr;
  VoEHardware* hardware = nullptr;
  VoERTP_RTCP* rtp = nullptr;
};

// The single process-wide record that every VoE_ function reads; VoE_Exists looks only at its
// engine field.
VoiceRecord voeData;
// Read by VoE_Init only while ownedDevice is empty, so a new name set after a device was built
// takes effect only after VoE_Delete has dropped that device.
std::string soundDevice = "default";
// The device made from soundDevice; outlives the engine that plays on it.
std::unique_ptr<AudioDeviceModule> ownedDevice;

// sizeof counts the terminating null, so sizeof(kWavPrefix) - 1 is 4; for example "wav:a.wav"
// passes "a.wav" to LoopingWavDevice::FromSetting.
constexpr char kWavPrefix[] = "wav:";

// Maps a device name to a device: "null" gives AudioDeviceNull, and a name starting with "wav:"
// (rfind at position 0 tests the prefix) gives a looping WAV device. Every other name, "default"
// included, gives nullptr, which VoE_Init passes on to base Init.
std::unique_ptr<AudioDeviceModule> MakeSoundDevice(const std::string& name) {
  if (name == "null") return std::make_unique<AudioDeviceNull>();
  if (name.rfind(kWavPrefix, 0) == 0) {
    return LoopingWavDevice::FromSetting(name.substr(sizeof(kWavPrefix) - 1));
  }
  return nullptr;  // the engine's default device
}

// A null pointer counts as released. A negative Release result leaves the pointer set and returns
// false, so that field stays non-null in the record.
template <class T>
bool ReleaseInterface(T*& api) {
  if (api == nullptr) return true;
  if (api->Release() < 0) return false;
  api = nullptr;
  return true;
}

}  // namespace

void VoE_SetSoundDevice(const std::string& device) { soundDevice = device; }

bool VoE_Exists() { return voeData.engine != nullptr; }

// Fails if an engine already exists. If any sub-interface cannot be obtained, it releases those
// that were obtained, deletes the engine and clears the record, so a half-built record never
// remains.
bool VoE_Create() {
  MEDIAAPI_DEBUG("Create VoiceEngine");
  if (voeData.engine != nullptr) {
    MEDIAAPI_ERROR("VoE already created");
    return false;
  }
  // Starts from an all-null record so that leftover pointers cannot reach the release path below.
  voeData = VoiceRecord{};
  voeData.engine = VoiceEngine::Create();
  if (voeData.engine == nullptr) {
    MEDIAAPI_ERROR("Create VoE failed");
    return false;
  }
  if (VoE_GetSubApis()) return true;
  // ReleaseInterface skips null fields, so this releases only the interfaces that VoE_GetSubApis
  // actually obtained.
  VoE_ReleaseSubApis();
  if (!VoiceEngine::Delete(voeData.engine)) MEDIAAPI_ERROR("Delete VoE failed");
  voeData = VoiceRecord{};
  return false;
}

// Tries all eight interfaces even after one fails, so each failure gets its own trace line.
// Returns true only when every one was obtained.
bool VoE_GetSubApis() {
  VoiceEngine* e = voeData.engine;
  bool all = true;
  if ((voeData.base = VoEBase::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get base sub-API failed"); all = false; }
  if ((voeData.codec = VoECodec::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get codec sub-API failed"); all = false; }
  if ((voeData.file = VoEFile::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get file sub-API failed"); all = false; }
  if ((voeData.network = VoENetwork::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get network sub-API failed"); all = false; }
  if ((voeData.apm = VoEAudioProcessing::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get VoEAudioProcessing sub-API failed"); all = false; }
  if ((voeData.volume = VoEVolumeControl::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get volume sub-API failed"); all = false; }
  if ((voeData.hardware = VoEHardware::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get hardware sub-API failed"); all = false; }
  if ((voeData.rtp = VoERTP_RTCP::GetInterface(e)) == nullptr) { MEDIAAPI_ERROR("Get rtp sub-API failed"); all = false; }
  return all;
}

// Releases base last. A base failure returns false at once, while failures of the other interfaces
// are collected in ok. Any field that fails to release keeps its pointer.
bool VoE_ReleaseSubApis() {
  bool ok = true;
  if (!ReleaseInterface(voeData.codec)) { MEDIAAPI_ERROR("Release codec sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.file)) { MEDIAAPI_ERROR("Release file sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.network)) { MEDIAAPI_ERROR("Release network sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.apm)) { MEDIAAPI_ERROR("Release apm sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.volume)) { MEDIAAPI_ERROR("Release volume sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.hardware)) { MEDIAAPI_ERROR("Release hardware sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.rtp)) { MEDIAAPI_ERROR("Release rtp sub-API failed"); ok = false; }
  if (!ReleaseInterface(voeData.base)) {
    MEDIAAPI_ERROR("Release base sub-API failed");
    return false;
  }
  return ok;
}

// The result of releasing the sub-interfaces is ignored and the engine is deleted anyway. If the
// delete fails, both the record and ownedDevice are kept and false is returned.
bool VoE_Delete() {
  if (voeData.engine == nullptr) {
    MEDIAAPI_ERROR("VoE does not exist");
    return false;
  }
  VoE_ReleaseSubApis();
  if (!VoiceEngine::Delete(voeData.engine)) {
    MEDIAAPI_ERROR("Delete VoE failed");
    return false;
  }
  voeData = VoiceRecord{};
  // Reset only after the engine is deleted, because the engine still plays on the device until
  // that point.
  ownedDevice.reset();  // the engine no longer plays on it
  return true;
}

// Needs base. The device is built and initialised once; if its Init fails, the device is dropped
// and -1 is returned, so the next call tries again. Otherwise this returns base Init's result.
int VoE_Init() {
  MEDIAAPI_DEBUG("VE_Init");
  if (voeData.base == nullptr) {
    MEDIAAPI_ERROR("Base pointer doesn't exist");
    return -1;
  }
  if (!ownedDevice) {
    ownedDevice = MakeSoundDevice(soundDevice);
    if (ownedDevice && ownedDevice->Init() != 0) {
      MEDIAAPI_ERROR("sound device %s failed", soundDevice.c_str());
      ownedDevice.reset();
      return -1;
    }
  }
  return voeData.base->Init(ownedDevice.get(), nullptr);
}

// Expands to a bare if statement that returns fail from the enclosing function when voeData.<api>
// is null, logging text first.
#define VOE_REQUIRE(api, text, fail)  \
  if (voeData.api == nullptr) {       \
    MEDIAAPI_ERROR(text);             \
    return fail;                      \
  }

// Requires only base. The codec list is traced only when the codec interface exists, and codecs
// that GetCodec fails on are skipped. Returns base's CreateChannel result.
int VoE_CreateChannel() {
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  if (voeData.codec != nullptr) {
    MEDIAAPI_DEBUG("Supported Voice Codec:\n");
    const int count = voeData.codec->NumOfCodecs();
    for (int i = 0; i < count; ++i) {
      CodecInst codec;
      if (voeData.codec->GetCodec(i, codec) == 0) MEDIAAPI_DEBUG("num: %d name: %s\n", i, codec.plname);
    }
  }
  return voeData.base->CreateChannel();
}

int VoE_DeleteChannel(int channel) {
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->DeleteChannel(channel);
}

int VoE_StartListen(int channel) {
  MEDIAAPI_DEBUG("StartListen");
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->StartReceive(channel);
}

int VoE_StopListen(int channel) {
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->StopReceive(channel);
}

int VoE_StartPlayout(int channel) {
  MEDIAAPI_DEBUG("StartPlayout");
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->StartPlayout(channel);
}

int VoE_StopPlayout(int channel) {
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->StopPlayout(channel);
}

int VoE_StartSend(int channel) {
  MEDIAAPI_DEBUG("StartSend");
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->StartSend(channel);
}

int VoE_StopSend(int channel) {
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  return voeData.base->StopSend(channel);
}

int VoE_SetAudioHoldStatus(int channel, bool enable, int mode) {
  VOE_REQUIRE(base, "Base pointer doesn't exist", -1);
  // mode is cast to OnHoldModes without any range check.
  return voeData.base->SetOnHoldStatus(channel, enable, static_cast<OnHoldModes>(mode));
}

int VoE_SetSendCodec(int channel, CodecInst codec) {
  VOE_REQUIRE(codec, "Codec pointer doesn't exist", -1);
  return voeData.codec->SetSendCodec(channel, codec);
}

int VoE_GetRecCodec(int channel, CodecInst* out) {
  VOE_REQUIRE(codec, "Codec pointer doesn't exist", -1);
  // A null out returns -1 without a trace line.
  if (out == nullptr) return -1;
  return voeData.codec->GetRecCodec(channel, *out);
}

int VoE_RegisterExternalTransport(int channel, Transport* transport) {
  VOE_REQUIRE(network, "Network pointer doesn't exist", -1);
  // Passing a null transport deregisters the channel's external transport instead of registering
  // one.
  if (transport == nullptr) return voeData.network->DeRegisterExternalTransport(channel);
  return voeData.network->RegisterExternalTransport(channel, *transport);
}

int VoE_ReceivedRTPPacket(int channel, const void* data, int length) {
  VOE_REQUIRE(network, "Network pointer doesn't exist", -1);
  // Negative lengths are rejected before the cast to size_t; a zero length is passed through.
  if (data == nullptr || length < 0) return -1;
  return voeData.network->ReceivedRTPPacket(channel, data, static_cast<size_t>(length));
}

int VoE_ReceivedRTCPPacket(int channel, const void* data, int length) {
  VOE_REQUIRE(network, "Network pointer doesn't exist", -1);
  if (data == nullptr || length < 0) return -1;
  return voeData.network->ReceivedRTCPPacket(channel, data, static_cast<size_t>(length));
}

int VoE_DisableRTCPMode(int channel) {
  VOE_REQUIRE(rtp, "voeData.rtp is NULL", -1);
  return voeData.rtp->SetRTCPStatus(channel, false);
}

// The fixed config (target 8, gain 9, limiter on) is applied even when enable is false. A failure
// in either step returns -1.
int VoE_SetAGCStatus(bool enable) {
  VOE_REQUIRE(apm, "Apm pointer doesn't exist", -1);
  if (voeData.apm->SetAgcStatus(enable, kAgcAdaptiveAnalog) != 0) {
    MEDIAAPI_ERROR("Failed SetAgcStatus(%d,%d)", enable ? 1 : 0, static_cast<int>(kAgcAdaptiveAnalog));
    return -1;
  }
  AgcConfig config;
  config.targetLeveldBOv = 8;
  config.digitalCompressionGaindB = 9;
  config.limiterEnable = true;
  if (voeData.apm->SetAgcConfig(config) != 0) {
    MEDIAAPI_ERROR("Failed SetAgcConfig(%d,%d,%d)", 8, 9, 1);
    return -1;
  }
  return 0;
}

// A missing hardware interface also yields false, which cannot be told apart from a device without
// built-in AEC.
bool VoE_BuiltInAECIsAvailable() {
  if (voeData.hardware == nullptr) {
    MEDIAAPI_ERROR("voeData.hardware is NULL");
    return false;
  }
  return voeData.hardware->BuiltInAECIsAvailable();
}

int VoE_SetEnableBuiltInAEC(bool enable) {
  VOE_REQUIRE(hardware, "voeData.hardware is NULL", -1);
  return voeData.hardware->EnableBuiltInAEC(enable);
}

// When built-in AEC is available, it is switched to enable, and the result of that call is
// ignored. Enabling then turns software AEC off instead of on, while disabling turns both off.
// Without built-in AEC, only software AEC follows enable.
int VoE_SetECStatus(bool enable) {
  VOE_REQUIRE(apm, "Apm pointer doesn't exist", -1);
  if (VoE_BuiltInAECIsAvailable()) {
    TAVRIN_LOG(LS_INFO) << "MEDIAAPI|" << "builtin aec available";
    VoE_SetEnableBuiltInAEC(enable);
    if (enable) {
      TAVRIN_LOG(LS_INFO) << "MEDIAAPI|" << "Disabling EC since built-in EC will be used instead";
      enable = false;
    }
  }
  if (voeData.apm->SetEcStatus(enable, kEcAec) < 0) {
    MEDIAAPI_ERROR("Failed SetECStatus(%d,%d)", enable ? 1 : 0, static_cast<int>(kEcAec));
    return -1;
  }
  return 0;
}

int VoE_SetNSStatus(bool enable) {
  VOE_REQUIRE(apm, "Apm pointer doesn't exist", -1);
  // Uses kNsVeryHighSuppression for both enabling and disabling.
  if (voeData.apm->SetNsStatus(enable, kNsVeryHighSuppression) != 0) {
    MEDIAAPI_ERROR("Failed SetNsStatus(%d,%d)", enable ? 1 : 0, static_cast<int>(kNsVeryHighSuppression));
    return -1;
  }
  return 0;
}

// Always enables receive-side AGC on the channel. strong only selects the target level: 15 when
// true, 8 when false.
int VoE_SetRxAgcStatus(int channel, bool strong) {
  VOE_REQUIRE(apm, "Apm pointer doesn't exist", -1);
  if (voeData.apm->SetRxAgcStatus(channel, true, kAgcAdaptiveDigital) != 0) {
    MEDIAAPI_ERROR("Failed SetRxAgcStatus(%d,%d)", 1, static_cast<int>(kAgcAdaptiveDigital));
    return -1;
  }
  AgcConfig config;
  config.targetLeveldBOv = strong ? 15 : 8;
  config.digitalCompressionGaindB = 9;
  config.limiterEnable = true;
  if (voeData.apm->SetRxAgcConfig(channel, config) != 0) {
    MEDIAAPI_ERROR("Failed SetRxAgcConfig(%d,%d,%d)", static_cast<int>(config.targetLeveldBOv), 9, 1);
    return -1;
  }
  return 0;
}

// out may be null; the engine's result is still returned. out is written only when the call
// returns 0, so on failure it keeps its earlier values.
int VoE_GetChannelStatistics(int channel, VoiceStatsView* out) {
  VOE_REQUIRE(rtp, "voeData.rtp is NULL", -1);
  VoiceChannelStats stats;
  const int result = voeData.rtp->GetChannelStatistics(channel, stats);
  if (result == 0 && out != nullptr) {
    out->packetsSent = stats.packetsSent;
    out->packetsReceived = stats.packetsReceived;
    out->rtcpReceived = stats.rtcpReceived;
    out->decodedSamples = stats.decodedSamples;
  }
  return result;
}

}  // namespace tavrin

namespace tavrin {
// Returns the raw engine pointer, which is null when no engine exists and stops being valid once
// VoE_Delete succeeds.
webrtc::VoiceEngine* VoE_Engine() { return voeData.engine; }
}  // namespace tavrin

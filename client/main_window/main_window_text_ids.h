// The string ids the main window and its parts show, one name each
// (ui::LoadString looks them up in the skin's language file).
#pragma once

namespace tavrin::main_window_text {

// Each value is the key ui::LoadString looks up in the skin's language file; changing one shows a
// different text in every language, so the values must match that file.
constexpr int kIdAccountError = 103;
constexpr int kIdDeviceOffline = 105;
constexpr int kIdDeviceDisconnect = 106;
constexpr int kIdConfirmSignOut = 112;
constexpr int kIdConfirmClose = 113;
constexpr int kIdStopLiveView = 129;
constexpr int kIdSnapshot = 130;
// The text the sound toggle shows while muted; the texts test checks this text by the literal 131,
// so changing the value breaks that test.
constexpr int kIdSoundOn = 131;
constexpr int kIdSoundOff = 132;
constexpr int kIdTalk = 133;
constexpr int kIdStopTalking = 134;
constexpr int kIdPrompt = 169;
constexpr int kIdSignInTitle = 175;
constexpr int kIdFailedToConnect = 179;
constexpr int kIdLoginError = 181;
constexpr int kIdDeviceConnecting = 187;
constexpr int kIdWifiOnline = 200;
constexpr int kIdSnapshotSaved = 209;
constexpr int kIdMessage = 223;
constexpr int kIdMenu = 224;
constexpr int kIdMinimize = 225;
constexpr int kIdClose = 226;
constexpr int kIdPlay = 268;
constexpr int kIdOffline = 273;
constexpr int kIdSignedInElsewhere = 274;
constexpr int kIdPasswordChanged = 277;
constexpr int kIdNoHistoryVideo = 279;
constexpr int kIdHistory = 281;
constexpr int kIdDefaultFolder = 282;
constexpr int kIdSdcardEjected = 283;
constexpr int kIdNotConnected = 284;
constexpr int kIdHistorySdcardError = 288;
constexpr int kIdHistoryReadError = 289;
constexpr int kIdAccept = 316;
constexpr int kIdMustReLogin = 339;
constexpr int kIdOnline = 340;
constexpr int kIdRefuse = 341;
constexpr int kIdCallAnsweredElsewhere = 344;
constexpr int kIdNoConnectionNextTry = 359;
constexpr int kIdSignInConnecting = 360;

}  // namespace tavrin::main_window_text

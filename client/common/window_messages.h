// The client's private window messages, one table for every window. A heap
// payload (std::string, SDK record) is made with new by the sender, posted
// with its release function (ui/messages.h) and deleted by the receiver's
// handler; the sender never touches it again.
#pragma once

#include "ui/window_message.h"

namespace tavrin {

using ui::UINT;
using ui::WM_USER;

// Handled by the main window.
inline constexpr UINT WM_SDK_EVENT = WM_USER + 1;          // event code; heap std::string or 0
inline constexpr UINT WM_SHOW_HISTORY = WM_USER + 4;       // heap time text or 0; heap cid or 0
inline constexpr UINT WM_DISCONNECT_CAMERA = WM_USER + 5;  // -
inline constexpr UINT WM_VERSION_INFO = WM_USER + 6;       // heap VersionInfo
inline constexpr UINT WM_DEV_STATUS = WM_USER + 7;         // heap DeviceStatus
inline constexpr UINT WM_RTCP_STATS = WM_USER + 8;         // rate; received bytes
inline constexpr UINT WM_NO_MEDIA = WM_USER + 10;          // -
inline constexpr UINT WM_QUERY_MSGS = WM_USER + 17;        // low 32 bits of the oldest time shown (sent)
inline constexpr UINT WM_ALARM_PICTURES = WM_USER + 18;    // - (also forwarded to the centre)
inline constexpr UINT WM_HIDE_COVER = WM_USER + 23;        // -
inline constexpr UINT WM_SHOW_SETTING = WM_USER + 1001;    // -
inline constexpr UINT WM_SHOW_FEEDBACK = WM_USER + 1002;   // -
inline constexpr UINT WM_SHOW_OUTPUT = WM_USER + 1004;     // -
inline constexpr UINT WM_CONFIRM_SIGNOUT = WM_USER + 1005; // -
inline constexpr UINT WM_BELL_CALL = WM_USER + 1006;       // heap cid; call time
inline constexpr UINT WM_SHOW_UPGRADE = WM_USER + 1009;    // -

// Handled by other windows.
inline constexpr UINT WM_HISTORY_DAY_HOURS = WM_USER + 9;
inline constexpr UINT WM_LOAD_MSGS = WM_USER + 11;
inline constexpr UINT WM_HISTORY_PLAYING = WM_USER + 12;
inline constexpr UINT WM_HISTORY_DATE = WM_USER + 13;  // posted here, never sent from an SDK thread
inline constexpr UINT WM_FILE_TRANS_RSP = WM_USER + 14;
inline constexpr UINT WM_DOWNLOAD_LIST_REFRESH = WM_USER + 16;
inline constexpr UINT WM_MSG_UPDATE = WM_USER + 19;
inline constexpr UINT WM_SLIDER_KEEP = WM_USER + 21;
inline constexpr UINT WM_SYNC_DEL_MSGS = WM_USER + 22;
inline constexpr UINT WM_FILE_TRANS_FINISH_RSP = WM_USER + 24;
inline constexpr UINT WM_DOWNLOAD_ITEM_STATE = WM_USER + 25;
inline constexpr UINT WM_SLIDER_CANCEL = WM_USER + 26;
inline constexpr UINT WM_FILE_RECV_STATE = WM_USER + 27;
inline constexpr UINT WM_FILE_TRANS_STOP_REQ = WM_USER + 28;
inline constexpr UINT WM_FILE_CONVERTED = WM_USER + 30;
inline constexpr UINT WM_DOWNLOAD_CANCEL_ITEM = WM_USER + 31;
inline constexpr UINT WM_DOWNLOAD_NEXT_REQUEST = WM_USER + 32;
inline constexpr UINT WM_DOWNLOAD_TRY_NEXT = WM_USER + 34;
inline constexpr UINT WM_FILE_TIME_MISMATCH = WM_USER + 35;
inline constexpr UINT WM_DOWNLOAD_ABORT_DEVICE = WM_USER + 37;
inline constexpr UINT WM_DOWNLOAD_REMOVE_ITEM = WM_USER + 38;
inline constexpr UINT WM_START_EXPORT = WM_USER + 201;
inline constexpr UINT WM_SD_LIST_READY = WM_USER + 1003;
inline constexpr UINT WM_SHOW_DOWNLOAD_LIST = WM_USER + 1007;
inline constexpr UINT WM_FILE_RECV_CLOSED = WM_USER + 2002;
inline constexpr UINT WM_FILE_RECV_TIMEOUT = WM_USER + 2004;
inline constexpr UINT WM_TRANSFER_PROGRESS = WM_USER + 11002;

// The main window's own: an SDK callback's work carried to the UI thread
// (wParam a heap std::function<void()>). Outside the table's range.
inline constexpr UINT WM_RUN_ON_UI = WM_USER + 3000;

// SDK event codes carried by WM_SDK_EVENT.
inline constexpr int kSdkServerConnected = 2;
inline constexpr int kSdkServerDisconnected = 3;
inline constexpr int kSdkRecvCall = 5;
inline constexpr int kSdkRecvDisconnect = 6;
inline constexpr int kSdkNotifyResolution = 7;
inline constexpr int kSdkTransportReady = 9;
inline constexpr int kSdkTransportFailed = 10;

}  // namespace tavrin

// Result codes returned by the QztApi operations and the codes the SDK
// passes to the user interface through its callbacks.
#pragma once

#include <cstdint>

namespace tavrin {

// Returned by the QztApi operations.
enum QztErrorCode : int32_t {
  QZT_ERROR_NONE = 0,             // done, or request handed to the signalling connection (written
                                  // by it, for the deletions that wait for that)
  QZT_ERROR_DEV_NOT_FOUND = 2,    // the cid is not in the device list
  QZT_ERROR_INTERNAL = 3,         // the signalling connection did not take the request (or, for the
                                  // deletions that wait for it, did not write it)
  QZT_ERROR_NOT_CONNECTED = 7,    // not connected to the server
  QZT_ERROR_NOT_LOGIN = 10,       // the operation needs a login
  QZT_ERROR_ALREADY_LOGIN = 11,   // a login was asked for while logged in
  QZT_ERROR_NOT_IN_LAN = 19,      // the device was not heard on the LAN lately
  QZT_ERROR_INVALID_ARGUMENT = 20,  // a required output record was null
  QZT_ERROR_NOT_SUPPORTED = 21,   // the operation belongs to the camera role
};

// Codes of QztCallback::OnLoginResult.
inline constexpr int32_t kLoginSuccess = 0;
inline constexpr int32_t kLoginServerResult22 = 8;  // the server answered 22
inline constexpr int32_t kLoginFailed = 9;          // any other failure

// Codes of QztCallback::OnError.
inline constexpr int32_t kErrorAnswerFailed = 3;         // a failed answer
inline constexpr int32_t kErrorRegisterCodeResult13 = 18;  // register code: server result 13

// Codes of QztCallback::OnLogoutByServer, from the server's reasons 200,
// 1007 and 1010; any other reason gives 0.
inline constexpr int32_t kLogoutReason200 = 14;
inline constexpr int32_t kLogoutReason1007 = 12;
inline constexpr int32_t kLogoutReason1010 = 13;

// QztCallback::OnTransportReady always carries this event code.
inline constexpr int32_t kTransportReadyCode = 9;

}  // namespace tavrin

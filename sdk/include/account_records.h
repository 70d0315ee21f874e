// Account data the SDK reports, and the argument records of the login,
// registration, camera-login and register-code operations.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

struct AccountInfo {
  int32_t number = 0;
  std::string text1;  // the local id
  std::string text2;
  std::string text3;
  std::string text4;
  std::string callerId;  // the login's caller id
  bool flag1 = false;
  bool flag2 = false;
  bool flag3 = false;
};

// Argument of UserLogin and UserRegister. password is the text as typed;
// the operations send its MD5, never the text itself.
struct LoginInfo {
  std::string user;
  std::string password;
  std::string version;
  std::string text1;
  int32_t number1 = 0;
  std::string text2;
  std::string text3;
  std::string text4;
  std::string text5;
  int32_t number2 = 0;
  std::string text6;
};

// Argument of UserLoginV2; text9 is the user name.
struct LoginInfoV2 {
  int32_t number1 = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  std::string text5;
  int32_t number2 = 0;
  std::string text6;
  std::string text7;
  std::string text8;
  std::string text9;
};

// Argument of CameraLogin.
struct CameraLoginInfo {
  std::string cid;
  std::string text1;
  std::string text2;
  std::string text3;
  int32_t number1 = 0;
  std::string text4;
  int32_t number2 = 0;
};

// Argument of GetRegisterCode.
struct RegisterCodeInfo {
  int32_t number1 = 0;
  std::string text1;
  int32_t number2 = 0;
  std::string text2;
};

}  // namespace tavrin

// The one place the program obtains its SDK. The program installs the real
// SDK's maker at start-up (InstallSdkMaker in main); until one is installed
// AcquireSdk hands out the UnavailableQztApi stand-in, so the client's
// library and its tests need no SDK linked in. Tests give the main window
// their own.
#pragma once

#include <memory>
#include <string>

#include "sdk/include/qzt_api.h"

namespace tavrin {

// Releases the SDK object when the owner is done with it (QztApi::Release).
struct QztApiRelease {
  void operator()(QztApi* api) const {
    if (api != nullptr) api->Release();
  }
};
using QztApiHandle = std::unique_ptr<QztApi, QztApiRelease>;

// Makes the SDK object; logFolder receives its log files.
using SdkMaker = QztApi* (*)(const std::string& logFolder);

// Called once before any window asks for the SDK.
void InstallSdkMaker(SdkMaker maker);

// The program's SDK; logFolder receives its log files.
QztApiHandle AcquireSdk(const std::string& logFolder);

}  // namespace tavrin

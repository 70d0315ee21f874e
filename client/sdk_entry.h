// The one place the program obtains its SDK. Until an SDK implementation is
// linked in, it is the UnavailableQztApi stand-in; with one, this returns
// CreateQztApi(true, logFolder). Tests give the main window their own.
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

// The program's SDK; logFolder receives its log files.
QztApiHandle AcquireSdk(const std::string& logFolder);

}  // namespace tavrin

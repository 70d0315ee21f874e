// AcquireSdk: the installed maker's object, else the stand-in, owned here
// and handed out once at a time; its Release ends its work and the object
// stays for the process's life, like the SDK's own process-wide object.
#include "client/app/sdk_entry.h"

#include <atomic>

#include "client/app/unavailable_qzt_api.h"

namespace tavrin {
namespace {

std::atomic<SdkMaker> g_maker{nullptr};

}  // namespace

void InstallSdkMaker(SdkMaker maker) { g_maker.store(maker); }

QztApiHandle AcquireSdk(const std::string& logFolder) {
  if (SdkMaker maker = g_maker.load()) return QztApiHandle(maker(logFolder));
  static UnavailableQztApi* const standIn = new UnavailableQztApi;
  return QztApiHandle(standIn);
}

}  // namespace tavrin

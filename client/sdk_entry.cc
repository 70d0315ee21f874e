// AcquireSdk: the stand-in, owned here and handed out once at a time; its
// Release ends its work and the object stays for the process's life, like
// the SDK's own process-wide object.
#include "client/sdk_entry.h"

#include "client/unavailable_qzt_api.h"

namespace tavrin {

QztApiHandle AcquireSdk(const std::string& /*logFolder*/) {
  // With an SDK linked in: return QztApiHandle(CreateQztApi(true, logFolder));
  static UnavailableQztApi* const standIn = new UnavailableQztApi;
  return QztApiHandle(standIn);
}

}  // namespace tavrin

// The entry object's one lock: calls on the user's thread (ConnectCamera,
// GetDevByCid, the guarded requests) while "WorkerThread" rebuilds the
// device list, fills relay masks and changes the login state. Run under
// ThreadSanitizer too; the outcome of each call must be one of the states
// the other thread passes through.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/api/api_test_fixture.h"

namespace tavrin::testing {
namespace {

TEST_F(ApiTest, CallsRaceDeviceListsWithoutTornState) {
  LogIn();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      Feed(i % 2 == 0 ? "1029" : "1019");  // the list with and without cid-0001
      Feed("21");
      Feed("1067");
      if (i % 50 == 0) {
        Event(SERVER_CONNECTED);
        Feed("login_ok");
      }
    }
    done = true;
  });
  int calls = 0;
  while (!done || calls < 200) {
    const int32_t code = api_->ConnectCamera(kCid, calls % 2 == 0);
    EXPECT_TRUE(code == QZT_ERROR_NONE || code == QZT_ERROR_DEV_NOT_FOUND) << code;
    DeviceInfo device;
    const int32_t copy = api_->GetDevByCid(kCid, &device);
    if (copy == QZT_ERROR_NONE) {
      EXPECT_EQ(device.cid, kCid);
    }
    const int32_t list = api_->GetVideoList("cid-0002");
    EXPECT_TRUE(list == QZT_ERROR_NONE || list == QZT_ERROR_NOT_LOGIN) << list;
    ++calls;
  }
  worker.join();
  // Every call that reached the conductor named this client.
  const PeerConfig last = conductor_->lastConfig();
  EXPECT_EQ(last.callee, kCid);
  EXPECT_EQ(last.caller, kCaller);
}

}  // namespace
}  // namespace tavrin::testing

// The worker with the protocol's own addresses (0.0.0.0:10009, f_ping to
// 255.255.255.255:10008) against the simulated devices, inside a network
// namespace this test creates: a veth pair gives the limited broadcast a
// route, and nothing leaves the namespace. Skipped where namespaces cannot
// be made (no privilege) or the veth pair cannot be set up.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/stand_in_process.h"
#include "sdk/lan/factory_worker.h"
#include "sdk/lan/lan_test_util.h"

namespace tavrin {
namespace {

std::string IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Enters a new network namespace with lo up and a veth pair carrying a
// default route; false (with the reason) when that cannot be done.
bool EnterPrivateNetwork(std::string* why) {
  const std::string ip = IpTool();
  if (ip.empty()) {
    *why = "no ip tool (iproute2)";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    *why = "cannot create a network namespace";
    return false;
  }
  for (const char* args : {"link set lo up", "link add lanv0 type veth peer name lanv1",
                                  "addr add 10.77.0.1/24 dev lanv0", "link set lanv0 up",
                                  "link set lanv1 up", "route add default dev lanv0"}) {
    if (std::system((ip + " " + args + " >/dev/null 2>&1").c_str()) != 0) {
      *why = std::string("ip ") + args + " failed";
      return false;
    }
  }
  return true;
}

TEST(LanNamespaceSmoke, DefaultAddressesFindTheDevices) {
  std::string why;
  if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << why;
  testing::StandInProcess sim;
  std::string error;
  ASSERT_TRUE(sim.StartScript("simulated_device.py",
                              {"--devices", "2", "--broadcast", "255.255.255.255", "--lan-port", "10008"},
                              &error))
      << error;

  FactoryWorker worker(0);  // every address and port as shipped
  testing::RecordingObserver observer;
  worker.SetObserver(&observer);
  ASSERT_TRUE(worker.Initialize());
  ASSERT_TRUE(testing::Eventually([&] { return worker.IsLanOnline("100") && worker.IsLanOnline("200"); }));
  EXPECT_EQ(worker.LocalUdpAddress().port(), LOCAL_UDP_PORT);

  worker.SendFPlay("200", 1500);
  EXPECT_EQ(sim.Command("WAIT event=media_start device=200").rfind("OK ", 0), 0u);
  EXPECT_EQ(sim.Command("WAIT event=broadcast name=f_ping").rfind("OK ", 0), 0u);
  worker.Release();
}

}  // namespace
}  // namespace tavrin

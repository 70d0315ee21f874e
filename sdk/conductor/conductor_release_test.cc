// Release in the middle of a call, many times over: a direct call taking
// datagrams, a placed call asking the relays for a channel, and an engine
// thread sending packets through the conductor all the while. Run under the
// address and thread sanitizers, so a connection used after its deletion, a
// message reaching a dead handler or an unguarded table shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/log_test_support.h"
#include "sdk/conductor/conductor_test_support.h"
#include "tests/support/relay_server_process.h"

namespace tavrin::testing {
namespace {

TEST(ConductorReleaseTest, ReleaseInTheMiddleOfACallIsClean) {
  RelayServerProcess relays;
  std::string error;
  ASSERT_TRUE(relays.Start(2, 2, &error)) << error;
  TempDir dir;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    RecordingObserver observer;
    CountingMediaAgent* agent = nullptr;
    std::unique_ptr<Conductor> c =
        CreateConductor(&observer, ROLE_CLIENT, dir.path(), nullptr, false, true, LoopbackSettings(&agent));
    c->SetRelayList(relays.addresses(), relays.ports());
    c->StartFactoryMediaRecv("a-device", "127.0.0.1", 0);
    const uint16_t port = c->GetLocalPort("a-device");
    ASSERT_NE(port, 0);
    PeerConfig call;
    call.callee = "b-device";
    c->ConnectToPeer(call);
    std::atomic<bool> stop{false};
    std::thread engine([&] {
      const std::string packet(200, 'p');
      while (!stop.load()) agent->SendVideo(packet);
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string datagram = std::string("\x00\x00\x01\x00", 4) + std::string(100, 'v');
    for (int k = 0; k < 5; ++k) {
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (i % 10 == 0) observer.WaitFor([&] { return agent->videoIn.load() > 0; }, 2000);
    c->Release();
    EXPECT_FALSE(c->IsInCall());
    const size_t events = observer.Events().size();
    stop = true;
    engine.join();
    c.reset();
    EXPECT_EQ(observer.Events().size(), events);
  }
  ::close(fd);
}

}  // namespace
}  // namespace tavrin::testing

// The NAT socket against plain loopback endpoints that play the peer and
// the relay, on the fake clock: datagram sorting, the connectivity check,
// the channel request, and the edge cases as one table.
#include "sdk/p2p/async_udp_nat_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_sampler.h"
#include "sdk/p2p/nat_socket_test_support.h"

namespace tavrin::testing {
namespace {

using rtc::AsyncUdpNatSocket;
using rtc::IPAddress;
using rtc::NatCandidates;
using rtc::SocketAddress;

// Encodes a message into the raw bytes a FakePeer can send. The 2048-byte buffer matches the
// socket's kEncodeBufferSize. A failed encode is recorded as a test failure instead of aborting,
// so the caller still gets a string.
std::string Encode(StunMessage& m) {
  char buf[2048];
  size_t n = 0;
  EXPECT_TRUE(m.Encode(buf, sizeof(buf), &n));
  return std::string(buf, n);
}

// The socket takes a binding answer only when its id matches a slot in use. Tests therefore pass
// either an id read from a request the peer received, or a made-up id to see the refusal.
StunMessage BindingResponse(const NatTransactionId& tx, const SocketAddress& mapped) {
  StunMessage m;
  m.setType(kStunBindingResponse);
  m.setTransactionId(tx);
  m.setMappedAddress(mapped);
  return m;
}

// A nil `mapped` leaves MAPPED-ADDRESS out. That is how the GrantWithoutMappedAddress row builds a
// grant that ends in kGrantWithoutMappedAddress.
TurnMessage ChannelGrant(const NatTransactionId& tx, uint32_t channel, const SocketAddress& mapped) {
  TurnMessage m;
  m.setType(kTurnChannelResponse);
  m.setTransactionId(tx);
  m.setChannelNumber(channel);
  if (!mapped.IsNil()) m.setMappedAddress(mapped);
  return m;
}

// Helpers are public: the edge-case rows below call them.
class NatSocketTest : public NatSocketFixture {
 public:
  // A probing-style socket whose check of `candidates` has started.
  AsyncUdpNatSocket* StartCheck(const NatCandidates& candidates, bool relayMode = false, bool forceRelay = false) {
    // The array is kept in the fixture, not in a local, because CheckNetConnectivity keeps the
    // pointer it is given instead of copying it.
    candidates_ = candidates;
    // natMessages is true, so binding requests and answers are sorted out of the data path and
    // answered or matched against the slots.
    AsyncUdpNatSocket* s = MakeSocket(true, relayMode, &rec_);
    // All socket calls go through the worker that runs its timers. forceRelay is set before the
    // check starts because it decides which candidates the first pass probes.
    OnWorker([&] {
      s->forceRelay = forceRelay;
      s->CheckNetConnectivity(&candidates_);
    });
    return s;
  }

  // Publishes `relay` as the one relay that answered the check, usable for
  // the peer too.
  void OneRelay(const FakePeer& relay) {
    tables_.relayIPList = {relay.address().ipaddr()};
    tables_.relayPortList = {relay.address().port()};
    tables_.respondedRelayList = tables_.relayIPList;
    // One relay IP times one port gives one pair, so the result has one entry. The value 1 marks
    // that pair as answered, and the responded list equal to the IP list makes RequestChannel pick
    // this relay.
    tables_.relayCheckResult = {1};
  }

  // A relay-mode socket whose channel request reached `relay`; the request
  // is returned in `*request`.
  AsyncUdpNatSocket* RequestChannelFrom(FakePeer& relay, TurnMessage* request) {
    OneRelay(relay);
    AsyncUdpNatSocket* s = MakeSocket(true, true, &rec_);
    OnWorker([&] {
      // The peer mask is laid out like relayCheckResult: one entry for the one pair. With 1 on
      // both sides the pair is usable.
      s->peerRelayMaskBit = {1};
      s->RequestChannel();
    });
    // This blocks until the first pass's channel request arrives. Its transaction id is the one a
    // grant must echo to be taken.
    EXPECT_TRUE(relay.ReceiveMessage(request));
    EXPECT_EQ(request->type(), kTurnChannelRequest);
    return s;
  }

  // The grant echoes the request's id and comes from the same address the request went to; both
  // are needed for it to be taken. The mapped address is the socket's own bound address, which is
  // reported with NetType 1.
  AsyncUdpNatSocket* GrantChannel(FakePeer& relay, uint32_t channel) {
    TurnMessage request;
    AsyncUdpNatSocket* s = RequestChannelFrom(relay, &request);
    TurnMessage grant = ChannelGrant(request.transactionId(), channel, LocalAddress(s));
    relay.SendMessage(grant, LocalAddress(s));
    // Sync acts as a barrier here, so the grant has been handled before the caller reads the
    // channel.
    Sync(relay, s, rec_);
    return s;
  }

  // A failed GetChannelId reads as 0. That can stand for "no channel" because the channels the
  // socket takes lie in 0x4000..0x7FFF.
  uint32_t Channel(AsyncUdpNatSocket* s) {
    uint32_t channel = 0;
    OnWorker([&] {
      if (!s->GetChannelId(&channel)) channel = 0;
    });
    return channel;
  }

  // Holds the array whose address StartCheck hands to CheckNetConnectivity.
  NatCandidates candidates_;
};

// Each socket plays the other's peer. Every candidate is the other's bound address, so the LAN
// slot's answer arrives and decides the result.
TEST_F(NatSocketTest, TwoSocketsCheckingEachOtherComplete) {
  NatRecorder& recA = rec_;
  NatRecorder& recB = rec2_;
  AsyncUdpNatSocket* a = MakeSocket(true, false, &recA);
  AsyncUdpNatSocket* b = MakeSocket(true, false, &recB);
  const SocketAddress addrA = LocalAddress(a), addrB = LocalAddress(b);
  // All three slots send to the same address, and the answer to slot 0 (LAN) wins.
  const NatCandidates toB = {addrB, addrB, addrB}, toA = {addrA, addrA, addrA};
  // Both checks start in one worker task, so each socket is already checking when the other's
  // request arrives.
  OnWorker([&] {
    a->CheckNetConnectivity(&toB);
    b->CheckNetConnectivity(&toA);
  });
  for (NatRecorder* r : {&recA, &recB}) {
    ASSERT_TRUE(r->WaitFor([](NatRecorder& x) { return !x.checkResults().empty(); }));
    // 0 is the best NetType: the LAN candidate answered.
    EXPECT_EQ(r->checkResults(), std::vector<int>{0});
  }
  const LocalAddr seenByA = recA.localAddrs().front();
  EXPECT_EQ(seenByA.netType, 0);
  EXPECT_EQ(seenByA.source, addrB);
  // On loopback there is no NAT, so the address B reports back is exactly A's bound address.
  EXPECT_EQ(seenByA.address, addrA);  // the mapped address B saw
  // The check is over: no timer repeats it.
  Advance(400, 3);
  EXPECT_EQ(recA.checkResults().size(), 1u);
  // The binding traffic between the two sockets is all NAT messages, so none of it reached
  // SignalReadPacket.
  EXPECT_TRUE(recA.packets().empty());
}

// Every datagram goes to a NAT socket and to a plain one, so the two recorded lists show what
// sorting changes.
TEST_F(NatSocketTest, DatagramSorting) {
  FakePeer peer;
  AsyncUdpNatSocket* nat = MakeSocket(true, false, &rec_);
  NatRecorder& plainRec = rec2_;
  // natMessages false makes this socket treat every datagram as data and never answer.
  AsyncUdpNatSocket* plain = MakeSocket(false, false, &plainRec);
  StunMessage request;
  request.setType(kStunBindingRequest);
  request.setRandomTransactionId();
  const std::string binding = Encode(request);
  const std::string media = std::string("\x40\x01\x01\x00", 4) + "rtp";
  // Passes the probe but does not decode (unknown attribute): taken, dropped.
  const std::string broken = std::string("\x00\x01\x00\x04\x8b\xb8\x0e\xe8", 8) + std::string(12, 'x') +
                             std::string("\x00\x30\x00\x00", 4);
  // A standard-cookie request has no room for its CRC: not a NAT message.
  const std::string standard = std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + std::string(12, 's');
  // Both sockets get the datagrams in this order, which is the order of the expected lists below.
  for (const std::string* d : {&binding, &media, &broken, &standard}) {
    peer.SendBytes(*d, LocalAddress(nat));
    peer.SendBytes(*d, LocalAddress(plain));
  }
  Sync(peer, nat, rec_);
  Sync(peer, plain, plainRec);
  // On the NAT socket the binding request is answered and consumed and the undecodable message is
  // dropped. The media and the standard-cookie datagram pass through, followed by Sync's own
  // barrier datagram.
  EXPECT_EQ(rec_.packets(), (std::vector<std::string>{media, standard, "sync1"}));
  // The plain socket passes all four datagrams through unchanged, then its barrier.
  EXPECT_EQ(plainRec.packets(), (std::vector<std::string>{binding, media, broken, standard, "sync2"}));
  // Only the NAT socket answered the binding request.
  TurnMessage answer;
  // Only one answer arrives, and it comes from the NAT socket; Quiet below shows the plain socket
  // sent nothing.
  ASSERT_TRUE(peer.ReceiveMessage(&answer));
  EXPECT_EQ(answer.type(), kStunBindingResponse);
  EXPECT_EQ(answer.transactionId(), request.transactionId());
  SocketAddress mapped;
  ASSERT_TRUE(answer.getMappedAddress(&mapped));
  // The mapped address in the answer is the sender's address as the socket saw it, which on
  // loopback is the peer's own address.
  EXPECT_EQ(mapped, peer.address());
  EXPECT_TRUE(peer.Quiet());
}

TEST_F(NatSocketTest, ChannelGrantReportsBothAddresses) {
  FakePeer relay("127.0.0.2");
  AsyncUdpNatSocket* s = GrantChannel(relay, 0x4001);
  EXPECT_EQ(Channel(s), 0x4001u);
  const auto addrs = rec_.localAddrs();
  ASSERT_EQ(addrs.size(), 2u);
  // The grant reports NetType 1 first, with the mapped address it carried (our own address here).
  // NetType 2 follows, with the relay's address.
  EXPECT_EQ(addrs[0].netType, 1);
  EXPECT_EQ(addrs[0].address, LocalAddress(s));
  EXPECT_EQ(addrs[1].netType, 2);
  EXPECT_EQ(addrs[1].address, relay.address());
  // Granted: no more passes, and the release goes to the relay at close.
  Advance(500, 3);
  EXPECT_TRUE(relay.Quiet(50));
  // Close sends the release to the relay that granted the channel before the inner socket closes.
  OnWorker([&] { s->Close(); });
  TurnMessage release;
  ASSERT_TRUE(relay.ReceiveMessage(&release));
  EXPECT_EQ(release.type(), kTurnReleaseRequest);
  EXPECT_TRUE(release.has(NatAttr::kMessageIntegrity));
  EXPECT_TRUE(rec_.relayFailures().empty());
}

// An error answer in the relay family, sent by `from` with transaction id
// `tx`.
TurnMessage RelayError(uint16_t type, const NatTransactionId& tx) {
  // Error 486 with reason "busy" is the text the log checks match, as "err:486,busy" and "bind
  // failed with error:busy".
  TurnMessage m;
  m.setType(type);
  m.setTransactionId(tx);
  m.setErrorCode(486, "busy");
  return m;
}

// Error answers that someone other than an asked relay could send, or that
// do not answer the channel request, leave the pending request alone: the
// grant that follows is taken and the call goes on.
TEST_F(NatSocketTest, ChannelTransactionSurvivesErrorsNotFromTheAskedRelay) {
  // The spoofer sits on another loopback address that no channel request ever went to.
  FakePeer relay("127.0.0.2"), spoofer("127.0.0.5");
  TurnMessage request;
  AsyncUdpNatSocket* s = RequestChannelFrom(relay, &request);
  NatTransactionId other{};
  other.fill(9);
  const struct {
    const char* what;
    FakePeer* from;
    NatTransactionId tx;
  } rows[] = {
      {"spoofer, unknown id", &spoofer, other},
      {"spoofer, the request's id", &spoofer, request.transactionId()},
      {"spoofer, all-zero id", &spoofer, NatTransactionId{}},
      {"relay, another id", &relay, other},
      {"relay, all-zero id", &relay, NatTransactionId{}},
  };
  // Each row sends three relay-family error answers. 0x0113 is the type whose error from the asked
  // relay resets the transaction, as the ErrorAnswerFromTheAskedRelay row shows.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (uint16_t type : {uint16_t{0x0113}, kTurnBindResponse, uint16_t{0x0119}}) {
      TurnMessage error = RelayError(type, row.tx);
      row.from->SendMessage(error, LocalAddress(s));
    }
    Sync(*row.from, s, rec_);
    // Logged searches the whole log so far, so this shows that no row up to this one reset the
    // transaction.
    EXPECT_FALSE(Logged("reset transaction"));
  }
  // A repeated pass still carries the first transaction id, and its grant
  // is taken.
  Advance(500);
  TurnMessage again;
  ASSERT_TRUE(relay.ReceiveMessage(&again));
  EXPECT_EQ(again.transactionId(), request.transactionId());
  TurnMessage grant = ChannelGrant(request.transactionId(), 0x4001, LocalAddress(s));
  relay.SendMessage(grant, LocalAddress(s));
  Sync(relay, s, rec_);
  EXPECT_EQ(Channel(s), 0x4001u);
  EXPECT_TRUE(rec_.relayFailures().empty());
}

// An off-path sender's relay errors cost a few log lines a minute, not one
// each; a minute after the flood the asked relay's own error is logged
// again, with the count of those that were not.
TEST_F(NatSocketTest, ForeignRelayErrorsAreLoggedSampled) {
  FakePeer relay("127.0.0.2"), spoofer("127.0.0.5");
  TurnMessage request;
  AsyncUdpNatSocket* s = RequestChannelFrom(relay, &request);
  NatTransactionId other{};
  other.fill(9);
  auto lines = [&](const std::string& text) {
    const std::vector<std::string> all = log_->Lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // The loop sends 20 batches of 50, so 1000 errors in all. Odd i uses the bind answer type and
  // even i uses 0x0113. Ids follow i % 3: two in three use the unknown id and one in three uses
  // the request's own id. Each batch is synced, so every error is handled before the lines are
  // counted.
  for (int batch = 0; batch < 20; ++batch) {
    for (int i = 0; i < 50; ++i) {
      TurnMessage error = RelayError(i % 2 ? kTurnBindResponse : uint16_t{0x0113}, i % 3 ? other : request.transactionId());
      spoofer.SendMessage(error, LocalAddress(s));
    }
    Sync(spoofer, s, rec_);
  }
  // However many errors arrive, the error line is logged exactly kPerWindow times within one
  // window.
  EXPECT_EQ(lines("handleTurnMessage: err:486,busy"), static_cast<long>(LogSampler::kPerWindow));
  // The "ignore" lines are sampled too, bounded by twice the per-window limit.
  EXPECT_LE(lines("handleTurnMessage: ignore"), static_cast<long>(2 * LogSampler::kPerWindow));
  // Advancing by one window lets the sampler log again.
  Advance(LogSampler::kWindowMs);
  // This comes from the asked relay with the request's id, so it resets the transaction. Its log
  // line also reports how many similar lines were suppressed during the flood.
  TurnMessage refusal = RelayError(0x0113, request.transactionId());
  relay.SendMessage(refusal, LocalAddress(s));
  Sync(relay, s, rec_);
  EXPECT_TRUE(Logged("more like it not logged)"));
  EXPECT_TRUE(Logged("reset transaction"));
}

// A bind refusal carries the bind request's all-zero id, so only where and
// when it comes tie it to the request: from the granting relay while a
// bind request waits for its answer.
TEST_F(NatSocketTest, BindRefusalCountsOnlyWhileABindRequestIsOutstanding) {
  // `device` only gives the bind request a peer address to name.
  FakePeer relay("127.0.0.2"), spoofer("127.0.0.5"), device;
  AsyncUdpNatSocket* s = GrantChannel(relay, 0x4001);
  ASSERT_EQ(Channel(s), 0x4001u);
  // The error uses the bind answer type, so only who sent it and whether a bind request is waiting
  // decide whether it counts.
  auto refuse = [&](FakePeer& from) {
    TurnMessage refusal = RelayError(kTurnBindResponse, NatTransactionId{});
    from.SendMessage(refusal, LocalAddress(s));
    Sync(from, s, rec_);
  };
  // The helper waits until the relay has received the bind request, so a refusal sent afterwards
  // cannot overtake it.
  auto bind = [&] {
    OnWorker([&] { s->sendBindRequest(device.address()); });
    TurnMessage request;
    ASSERT_TRUE(relay.ReceiveMessage(&request));
    ASSERT_EQ(request.type(), kTurnBindRequest);
  };

  refuse(relay);  // no bind request sent yet
  EXPECT_TRUE(Logged("ignore bind answer without a bind request from:127.0.0.2:"));
  bind();
  // A bind request is now waiting, but this refusal comes from an address other than the granting
  // relay, so it is ignored.
  refuse(spoofer);  // outstanding, but not from the relay
  EXPECT_TRUE(Logged("ignore bind answer from non relayAddr:127.0.0.5:"));
  // A non-error bind answer from the relay ends the wait. The refusal that follows therefore finds
  // no waiting request.
  TurnMessage bound;  // the relay's own answer ends the wait
  bound.setType(kTurnBindResponse);
  bound.setChannelNumber(0x4001);
  relay.SendMessage(bound, LocalAddress(s));
  refuse(relay);
  EXPECT_TRUE(rec_.relayFailures().empty());

  // With no answer, 5000 ms on the fake clock is enough for the socket to stop waiting
  // (bindSentMs_ records the send time), so the late refusal is ignored.
  bind();  // a request whose answer never came stops waiting
  Advance(5000);
  refuse(relay);
  EXPECT_TRUE(rec_.relayFailures().empty());

  // The first refusal ends the wait and fails the relay path; the second finds nothing waiting, so
  // exactly one kBindRefused is reported.
  bind();  // the relay refuses a new request at once: that counts, once
  refuse(relay);
  refuse(relay);
  EXPECT_EQ(rec_.relayFailures(), std::vector<int>{AsyncUdpNatSocket::kBindRefused});
  EXPECT_TRUE(Logged("bind failed with error:busy"));
}

// ---- the edge cases, one row each ----

struct EdgeCase {
  // `name` becomes the test name and the printed parameter. `run` receives the fixture instance of
  // that row.
  const char* name;
  void (*run)(NatSocketTest& t);
};

// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class NatSocketEdgeTest : public NatSocketTest, public ::testing::WithParamInterface<EdgeCase> {};

// The three binding requests of a probing check, in slot order.
std::vector<TurnMessage> Requests(FakePeer& peer, int count) {
  std::vector<TurnMessage> out(count);
  for (TurnMessage& m : out) EXPECT_TRUE(peer.ReceiveMessage(&m));
  return out;
}

const EdgeCase kEdgeCases[] = {
    {"BindingAnswerMatchingNoSlotIsRefused",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       // All three candidates point at one peer, so the peer receives all three slots' requests.
       AsyncUdpNatSocket* s = x.StartCheck({peer.address(), peer.address(), peer.address()});
       Requests(peer, 3);
       // An id filled with 7s matches none of the three slots' random ids.
       NatTransactionId other{};
       other.fill(7);
       StunMessage answer = BindingResponse(other, x.LocalAddress(s));
       peer.SendMessage(answer, x.LocalAddress(s));
       x.Sync(peer, s, x.rec_);
       EXPECT_TRUE(x.Logged("invalid MSG_STUN_BIND_RESPONSE"));
       EXPECT_TRUE(x.rec_.localAddrs().empty());
     }},
    {"AllZeroTransactionIdMatchesNoUnusedSlot",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       // No check was started, so no slot is in use for any id to match.
       AsyncUdpNatSocket* s = x.MakeSocket(true, false, &x.rec_);
       StunMessage answer = BindingResponse(NatTransactionId{}, peer.address());
       peer.SendMessage(answer, x.LocalAddress(s));
       x.Sync(peer, s, x.rec_);
       EXPECT_TRUE(x.Logged("invalid MSG_STUN_BIND_RESPONSE"));
       EXPECT_TRUE(x.rec_.localAddrs().empty());
     }},
    {"AfterSlotZeroAnsweredLaterAnswersAreIgnored",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.StartCheck({peer.address(), peer.address(), peer.address()});
       auto requests = Requests(peer, 3);
       // The first answer, to slot 0, ends the check with 0 at once. The later answers to slot 1
       // and again to slot 0 add nothing, so exactly one local address is reported.
       for (int slot : {0, 1, 0}) {
         StunMessage answer = BindingResponse(requests[slot].transactionId(), x.LocalAddress(s));
         peer.SendMessage(answer, x.LocalAddress(s));
       }
       x.Sync(peer, s, x.rec_);
       EXPECT_EQ(x.rec_.localAddrs().size(), 1u);
       EXPECT_EQ(x.rec_.checkResults(), std::vector<int>{0});
     }},
    {"SlotOneAnswerEndsTheCheckAtTheNextTick",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.StartCheck({peer.address(), peer.address(), peer.address()});
       auto requests = Requests(peer, 3);
       // Only slot 1 is answered. Unlike an answer to slot 0, this does not end the check on
       // arrival; the result appears at the next 400 ms timer pass.
       StunMessage answer = BindingResponse(requests[1].transactionId(), x.LocalAddress(s));
       peer.SendMessage(answer, x.LocalAddress(s));
       x.Sync(peer, s, x.rec_);
       EXPECT_TRUE(x.rec_.checkResults().empty());
       x.Advance(400);
       EXPECT_EQ(x.rec_.checkResults(), std::vector<int>{1});
     }},
    {"PrivateSourceAddressIsReplacedBySender",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.StartCheck({peer.address(), peer.address(), peer.address()});
       auto requests = Requests(peer, 3);
       StunMessage answer = BindingResponse(requests[1].transactionId(), x.LocalAddress(s));
       // The answer claims a private SOURCE-ADDRESS. It is replaced by the datagram's real sender,
       // and no SNAT warning is logged.
       answer.setSourceAddress(SocketAddress("192.168.1.5", 7));
       peer.SendMessage(answer, x.LocalAddress(s));
       x.Sync(peer, s, x.rec_);
       ASSERT_EQ(x.rec_.localAddrs().size(), 1u);
       EXPECT_EQ(x.rec_.localAddrs()[0].source, peer.address());
       EXPECT_FALSE(x.Logged("router SNAT"));
     }},
    {"PublicSourceAddressIsKeptAndLogged",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.StartCheck({peer.address(), peer.address(), peer.address()});
       auto requests = Requests(peer, 3);
       StunMessage answer = BindingResponse(requests[1].transactionId(), x.LocalAddress(s));
       // A public SOURCE-ADDRESS that differs from the sender is kept as the source, and the
       // mismatch is logged.
       answer.setSourceAddress(SocketAddress("203.0.113.7", 7));
       peer.SendMessage(answer, x.LocalAddress(s));
       x.Sync(peer, s, x.rec_);
       ASSERT_EQ(x.rec_.localAddrs().size(), 1u);
       EXPECT_EQ(x.rec_.localAddrs()[0].source.ToString(), "203.0.113.7:7");
       EXPECT_TRUE(x.Logged("source addr:203.0.113.7:7 not match received addr, router SNAT on LAN interface detected"));
     }},
    {"RelayModeProbesCandidatesZeroAndOne",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer p0, p1, p2;
       // In relay mode without forceRelay the check probes candidates 0 and 1 only; the relay
       // candidate gets nothing.
       x.StartCheck({p0.address(), p1.address(), p2.address()}, true);
       TurnMessage m;
       EXPECT_TRUE(p0.ReceiveMessage(&m));
       EXPECT_TRUE(p1.ReceiveMessage(&m));
       EXPECT_TRUE(p2.Quiet());
     }},
    {"RelayModeWithForceRelayProbesNoneAndReportsTwoAfterTenPasses",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       // With forceRelay in relay mode no candidate gets a probe. All ten passes run, and the
       // result is 2 because neither 0 nor 1 answered.
       AsyncUdpNatSocket* s = x.StartCheck({peer.address(), peer.address(), peer.address()}, true, true);
       // Nine passes bring no result; the tenth pass ends the check.
       x.Advance(400, 9);
       EXPECT_TRUE(x.rec_.checkResults().empty());
       x.Advance(400);
       EXPECT_EQ(x.rec_.checkResults(), std::vector<int>{2});
       x.OnWorker([&] { EXPECT_EQ(s->checkCount(), 10); });
       EXPECT_TRUE(peer.Quiet());
     }},
    {"SecondChannelGrantIsIgnored",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       TurnMessage request;
       AsyncUdpNatSocket* s = x.RequestChannelFrom(relay, &request);
       // Both grants echo the current id and come from the asked relay. The first sets the
       // channel, and the second is ignored, so the reported addresses stay at two.
       for (uint32_t channel : {0x4001u, 0x4002u}) {
         TurnMessage grant = ChannelGrant(request.transactionId(), channel, x.LocalAddress(s));
         relay.SendMessage(grant, x.LocalAddress(s));
       }
       x.Sync(relay, s, x.rec_);
       EXPECT_EQ(x.Channel(s), 0x4001u);
       EXPECT_EQ(x.rec_.localAddrs().size(), 2u);
     }},
    {"ChannelBelowTheRangeIsRefused",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       // 0x3FFF is one below the range; the log shows it in decimal as 16383.
       AsyncUdpNatSocket* s = x.GrantChannel(relay, 0x3FFF);
       EXPECT_EQ(x.Channel(s), 0u);
       EXPECT_TRUE(x.Logged("recieved invalid channel id:16383, msg from:127.0.0.2:"));
       EXPECT_TRUE(x.rec_.localAddrs().empty());
     }},
    {"ChannelAboveTheRangeIsRefused",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       // 0x8000 is one above the range; in decimal it is 32768.
       AsyncUdpNatSocket* s = x.GrantChannel(relay, 0x8000);
       EXPECT_EQ(x.Channel(s), 0u);
       EXPECT_TRUE(x.Logged("recieved invalid channel id:32768"));
     }},
    {"GrantWithoutMappedAddressFailsTheRelayPath",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       TurnMessage request;
       AsyncUdpNatSocket* s = x.RequestChannelFrom(relay, &request);
       TurnMessage grant = ChannelGrant(request.transactionId(), 0x4001, SocketAddress());
       relay.SendMessage(grant, x.LocalAddress(s));
       x.Sync(relay, s, x.rec_);
       EXPECT_EQ(x.rec_.relayFailures(), std::vector<int>{AsyncUdpNatSocket::kGrantWithoutMappedAddress});
       EXPECT_TRUE(x.Logged("failed to get stun addr"));
     }},
    {"GrantFromAnAddressNotAskedIsIgnored",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2"), spoofer("127.0.0.5");
       TurnMessage request;
       AsyncUdpNatSocket* s = x.RequestChannelFrom(relay, &request);
       // The grant has the right id but comes from an address that was never asked. It is dropped
       // without using up the transaction, so the same grant from the relay is then taken.
       TurnMessage grant = ChannelGrant(request.transactionId(), 0x4001, spoofer.address());
       spoofer.SendMessage(grant, x.LocalAddress(s));
       x.Sync(spoofer, s, x.rec_);
       EXPECT_EQ(x.Channel(s), 0u);
       EXPECT_TRUE(x.Logged("ignore channel answer from:127.0.0.5:"));
       relay.SendMessage(grant, x.LocalAddress(s));
       x.Sync(relay, s, x.rec_);
       EXPECT_EQ(x.Channel(s), 0x4001u);
     }},
    {"ChannelRequestWithNoRespondedRelayGoesToTheFirstRelayOnce",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer first("127.0.0.2"), second("127.0.0.3");
       // Two IPs and two ports make four pairs, all checked. The responded list stays empty, which
       // drives the fallback to the local relay result.
       x.tables_.relayIPList = {first.address().ipaddr(), second.address().ipaddr()};
       x.tables_.relayPortList = {first.address().port(), second.address().port()};
       x.tables_.relayCheckResult = {1, 1, 1, 1};
       AsyncUdpNatSocket* s = x.MakeSocket(true, true, &x.rec_);
       x.OnWorker([&] { s->RequestChannel(); });
       TurnMessage m;
       EXPECT_TRUE(first.ReceiveMessage(&m));
       EXPECT_EQ(m.type(), kTurnChannelRequest);
       EXPECT_TRUE(first.Quiet());
       // The first relay gets exactly one request and the second none, so the fallback makes a
       // single send.
       EXPECT_TRUE(second.Quiet(10));
       EXPECT_TRUE(x.Logged("none relay can be used,use local relay result"));
     }},
    {"WrongSizedPeerMaskIsLoggedAndIgnored",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       x.OneRelay(relay);
       AsyncUdpNatSocket* s = x.MakeSocket(true, true, &x.rec_);
       x.OnWorker([&] {
         // Three entries do not match the single pair. The mask is logged as invalid and ignored,
         // and the request still goes out.
         s->peerRelayMaskBit = {1, 1, 1};
         s->RequestChannel();
       });
       TurnMessage m;
       EXPECT_TRUE(relay.ReceiveMessage(&m));
       EXPECT_TRUE(x.Logged("invalid peerRelayMaskBit size:3"));
       EXPECT_TRUE(x.Logged("send channel request to:127.0.0.2:"));
     }},
    {"ErrorAnswerFromTheAskedRelayResetsTheChannelTransaction",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       TurnMessage first;
       AsyncUdpNatSocket* s = x.RequestChannelFrom(relay, &first);
       // An error of type 0x0113 with the request's id, from the asked relay, resets the channel
       // transaction.
       TurnMessage refusal = RelayError(0x0113, first.transactionId());
       relay.SendMessage(refusal, x.LocalAddress(s));
       x.Sync(relay, s, x.rec_);
       EXPECT_TRUE(x.Logged("err:486,busy"));
       EXPECT_TRUE(x.Logged("reset transaction"));
       x.Advance(500);
       TurnMessage second;
       ASSERT_TRUE(relay.ReceiveMessage(&second));
       // After the reset the next pass carries a fresh id, and a grant carrying the old id is no
       // longer taken.
       EXPECT_NE(second.transactionId(), first.transactionId());
       // The old transaction's grant is no longer taken.
       TurnMessage late = ChannelGrant(first.transactionId(), 0x4001, x.LocalAddress(s));
       relay.SendMessage(late, x.LocalAddress(s));
       x.Sync(relay, s, x.rec_);
       EXPECT_EQ(x.Channel(s), 0u);
     }},
    {"ChannelRequestWithoutRelaysGivesUpAfterTenPasses",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       // With empty relay tables there is nowhere to send a request. The loop still counts its
       // passes and gives up with kChannelRequestGaveUp after the tenth.
       AsyncUdpNatSocket* s = x.MakeSocket(true, true, &x.rec_);
       x.OnWorker([&] { s->RequestChannel(); });
       x.Advance(500, 9);
       EXPECT_TRUE(x.rec_.relayFailures().empty());
       x.Advance(500);
       EXPECT_EQ(x.rec_.relayFailures(), std::vector<int>{AsyncUdpNatSocket::kChannelRequestGaveUp});
       x.Advance(500, 3);  // and stays quiet
       EXPECT_EQ(x.rec_.relayFailures().size(), 1u);
     }},
    {"RefusedGrantIsDumpedUpTo256Bytes",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer relay("127.0.0.2");
       TurnMessage request;
       AsyncUdpNatSocket* s = x.RequestChannelFrom(relay, &request);
       // This grant has no channel number but a 1000-byte DATA attribute, so it is refused and its
       // bytes are dumped.
       TurnMessage grant;
       grant.setType(kTurnChannelResponse);
       grant.setTransactionId(request.transactionId());
       grant.setBytes(NatAttr::kData, std::vector<uint8_t>(1000, 0xAB));
       relay.SendMessage(grant, x.LocalAddress(s));
       x.Sync(relay, s, x.rec_);
       EXPECT_TRUE(x.Logged("failed to get channel id, msg from:127.0.0.2:"));
       std::string dump;
       for (const std::string& line : x.log_->Lines()) {
         // Keeps the last dump line found. The bracket shows the datagram's full size: 24 bytes
         // before the data plus 1000 data bytes gives 1024.
         if (line.find("buff[1024]:") != std::string::npos) dump = line;
       }
       // The dump holds the first 256 bytes; the header (with its random
       // transaction id) comes first, bytes 24..255 are the DATA attribute.
       // The log line shows the dump's line breaks as the two characters \n.
       std::string body = dump.substr(dump.find("buff[1024]:") + 11);
       // Each literal backslash-n pair becomes a space, so the stream below splits the dump into
       // one token per byte.
       for (size_t at = body.find("\\n"); at != std::string::npos; at = body.find("\\n", at)) body.replace(at, 2, " ");
       std::istringstream hex(body);
       std::vector<std::string> bytes{std::istream_iterator<std::string>(hex), {}};
       ASSERT_EQ(bytes.size(), 256u) << dump;
       // Only the first 256 bytes are dumped. After the 24 leading bytes, the remaining 256 - 24 =
       // 232 must all be the 0xAB data.
       EXPECT_EQ(std::count(bytes.begin() + 24, bytes.end(), "ab"), 256 - 24);
     }},
    {"RelayRequestsFromElsewhereGetGlobalError",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.MakeSocket(true, false, &x.rec_);
       TurnMessage request;
       // A channel request sent to this socket is answered with the same type, the same
       // transaction id, and error 600 "Global error".
       request.setType(kTurnChannelRequest);
       request.setRandomTransactionId();
       request.setAllocationIdFromTransactionId();
       peer.SendMessage(request, x.LocalAddress(s));
       TurnMessage answer;
       ASSERT_TRUE(peer.ReceiveMessage(&answer));
       EXPECT_EQ(answer.type(), kTurnChannelResponse);
       EXPECT_EQ(answer.transactionId(), request.transactionId());
       int code = 0;
       std::string reason;
       ASSERT_TRUE(answer.getErrorCode(&code, &reason));
       EXPECT_EQ(code, 600);
       EXPECT_EQ(reason, "Global error");
     }},
    {"ResponseAddressRedirectsOnlyToKnownCandidates",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer asker, candidate;
       AsyncUdpNatSocket* s = x.StartCheck({candidate.address(), candidate.address(), candidate.address()});
       Requests(candidate, 3);
       // Row 1: a known candidate with redirect on is answered there, with REFLECTED-FROM. Row 2:
       // an unknown target is answered to the asker. Row 3: redirect off is answered to the asker
       // even for a known candidate.
       struct Row {
         SocketAddress target;
         bool redirectAllowed;
         FakePeer* answered;
       } rows[] = {{candidate.address(), true, &candidate},
                   {SocketAddress("127.0.0.9", 9), true, &asker},
                   {candidate.address(), false, &asker}};
       for (const Row& row : rows) {
         x.OnWorker([&] { s->SetResponseRedirect(row.redirectAllowed); });
         StunMessage request;
         request.setType(kStunBindingRequest);
         request.setRandomTransactionId();
         request.setResponseAddress(row.target);
         asker.SendMessage(request, x.LocalAddress(s));
         TurnMessage answer;
         ASSERT_TRUE(row.answered->ReceiveMessage(&answer));
         EXPECT_EQ(answer.transactionId(), request.transactionId());
         SocketAddress reflected;
         // REFLECTED-FROM is present only when the answer was redirected to the candidate.
         EXPECT_EQ(answer.getReflectedFrom(&reflected), row.answered == &candidate);
       }
     }},
    {"XorOnlyRequestIsAnsweredWithoutPlainMappedAddress",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.MakeSocket(true, false, &x.rec_);
       // A request carrying XOR-ONLY (written by hand: we never send one).
       const std::string request = std::string("\x00\x01\x00\x04\x8b\xb8\x0e\xe8", 8) + std::string(12, '\x05') +
                                   std::string("\x00\x21\x00\x00", 4);
       // The socket answers the raw datagram as a binding request.
       peer.SendBytes(request, x.LocalAddress(s));
       std::string answer;
       ASSERT_TRUE(peer.Receive(&answer));
       // The first attribute starts right after the header, at byte 20. A 32-byte answer leaves
       // room for that one attribute and no plain MAPPED-ADDRESS.
       ASSERT_EQ(answer.size(), 32u);  // header + XOR-MAPPED-ADDRESS only
       EXPECT_EQ(answer.substr(20, 2), std::string("\x00\x20", 2));
     }},
    {"ForceRelayDropsBindingRequestsNotFromTheRelay",
     [](NatSocketTest& t) {
       NatSocketTest& x = t;
       FakePeer peer;
       AsyncUdpNatSocket* s = x.MakeSocket(true, true, &x.rec_);
       // No channel was granted, so no relay address is known. Every binding request is therefore
       // dropped under forceRelay, including this one from 127.0.0.1.
       x.OnWorker([&] { s->forceRelay = true; });
       StunMessage request;
       request.setType(kStunBindingRequest);
       request.setRandomTransactionId();
       peer.SendMessage(request, x.LocalAddress(s));
       x.Sync(peer, s, x.rec_);
       EXPECT_TRUE(x.Logged("forceRelay, drop stun request from non relayAddr:127.0.0.1:"));
       EXPECT_TRUE(peer.Quiet(20));
     }},
};

// Each row runs against a fresh fixture instance of this parameterised test.
TEST_P(NatSocketEdgeTest, Case) { GetParam().run(*this); }

// The row names become the test names, so each must be unique and usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Table, NatSocketEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::testing

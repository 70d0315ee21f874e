// The LAN wire format on both paths: every send-table name to its exact
// datagram, every received id at its exact length (delivered) and one byte
// short (dropped with its log line), the header checks, the device table's
// bound and age, and the Wi-Fi key kept out of the log text.
#include <gtest/gtest.h>

#include <msgpack/object.hpp>

#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/log_sampler.h"
#include "base/log_test_support.h"
#include "sdk/lan/lan_device_table.h"
#include "sdk/lan/lan_object_text.h"
#include "sdk/lan/lan_receive_handlers.h"
#include "sdk/lan/lan_send_table.h"
#include "sdk/lan/lan_test_util.h"
#include "sdk/msg/msg_convert.h"

namespace tavrin {
namespace {

using testing::Be16;
using testing::Be32;
using testing::Fixed;
using testing::Head;
using testing::PackArray;

// Byte strings are compared as lowercase hex, so a mismatch, NUL padding included, prints readably
// in the failure message.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

LanOutgoing Encode(const std::string& packed) {
  msgpack::object_handle handle;
  return EncodeLocalMsg(testing::Unpack(packed, handle));
}

// One send-table row: the packed array in, and the exact bytes and route out. The route defaults
// to kDestination; only the file-transfer rows below expect kDeviceTable.
struct SendCase {
  const char* what;
  std::string array;
  std::string datagram;
  LanOutgoing::Route route = LanOutgoing::Route::kDestination;
};

TEST(LanSendTable, EveryNameBecomesItsDatagram) {
  const std::string c1 = "cam1";
  const auto kTable = LanOutgoing::Route::kDeviceTable;
  // Negative integers come out as two's complement of their field width: -1 in a 32-bit field is
  // FFFFFFFF, and -3 in a 16-bit one is FFFD. Text fields are sized to their width by Fixed, and
  // set_server's and f_play's numbers travel as decimal text.
  const std::vector<SendCase> cases = {
      {"ping_ack", PackArray({"ping_ack", c1, -1}), Head(0x0001, c1) + Be32(0xFFFFFFFF)},
      {"ping ignores its cid", PackArray({"ping", "X"}), Head(0x0000, "")},
      {"f_ping_ack", PackArray({"f_ping_ack", c1, "m1", "info"}), Head(0x100E, c1, "m1") + Fixed("info", 16)},
      {"f_ping sends zeros", PackArray({"f_ping", c1, "m1"}), Head(0x1004, "", "")},
      {"do_set_wifi_ack", PackArray({"do_set_wifi_ack", c1, 7}), Head(0x0005, c1) + Be32(7)},
      {"do_set_wifi", PackArray({"do_set_wifi", c1, "m", 3, 9, "ssid", "key", "acct"}),
       Head(0x0004, c1) + Be16(3) + Be16(9) + Fixed("ssid", 32) + Fixed("key", 32) + Fixed("acct", 32)},
      {"do_set_wifi_switch_ack", PackArray({"do_set_wifi_switch_ack", c1, 5}), Head(0x000B, c1) + Be32(5)},
      {"do_set_wifi_switch puts the mac in the body",
       PackArray({"do_set_wifi_switch", c1, "m1", int64_t{4294967295}}),
       Head(0x000A, c1) + Fixed("m1", 18) + Be32(0xFFFFFFFF)},
      {"do_set_wifi_state_ack shares 0x000B", PackArray({"do_set_wifi_state_ack", c1, 5}),
       Head(0x000B, c1) + Be32(5)},
      {"do_set_wifi_state", PackArray({"do_set_wifi_state", c1}), Head(0x000C, c1)},
      {"wifi_scan_ack", PackArray({"wifi_scan_ack", c1, 1, 2, -3, 4, "t"}),
       Head(0x0003, c1) + Be16(1) + Be16(2) + Be16(0xFFFD) + Be16(4) + Fixed("t", 32)},
      {"wifi_scan_req", PackArray({"wifi_scan_req", c1, "m"}), Head(0x0002, c1)},
      {"set_language", PackArray({"set_language", c1, "", 2}), Head(0x0010, c1) + Be32(2)},
      {"set_server", PackArray({"set_server", c1, "", "a", 7000, 80}),
       Head(0x000D, c1) + Fixed("a", 32) + Fixed("7000", 8) + Fixed("80", 8)},
      {"f_play sends the port twice", PackArray({"f_play", c1, "", "", 1, 5000}),
       Head(0x1007, c1, "") + Fixed("5000:5000", 256)},
      {"f_play_stop", PackArray({"f_play_stop", c1, "m1"}), Head(0x1008, c1, "m1")},
      {"file_trans_req", PackArray({"file_trans_req", c1, "m1", 300, 7}),
       Head(0x1100, c1, "m1") + Be32(300) + Be32(7), kTable},
      {"retrans_file_req", PackArray({"retrans_file_req", c1, "m1", 1, 2}),
       Head(0x1103, c1, "m1") + Be32(1) + Be32(2), kTable},
      {"refuse_files_trans_req", PackArray({"refuse_files_trans_req", c1, "m1", 1, 2}),
       Head(0x1105, c1, "m1") + Be32(1) + Be32(2), kTable},
      {"file_trans_stop_req", PackArray({"file_trans_stop_req", c1, "m1"}), Head(0x1101, c1, "m1"), kTable},
      {"missing trailing elements keep defaults", PackArray({"set_language", c1}), Head(0x0010, c1) + Be32(0)},
      {"a 16-byte cid has no terminator", PackArray({"wifi_scan_req", "0123456789abcdef"}),
       "\x4D\x4A" + Be16(2) + "0123456789abcdef"},
      {"a longer cid is cut", PackArray({"wifi_scan_req", "0123456789abcdefXYZW"}),
       "\x4D\x4A" + Be16(2) + "0123456789abcdef"},
  };
  // SCOPED_TRACE tags every failure with the row's label, because all rows share one loop.
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LanOutgoing out = Encode(c.array);
    EXPECT_EQ(Hex(out.bytes), Hex(c.datagram));
    EXPECT_EQ(out.route, c.route);
    // Rows routed through the device table must also carry their cid out.
    if (c.route == kTable) {
      EXPECT_EQ(out.cid, c1);
    }
  }
}

// Names outside the table are not re-encoded: the bytes sent are the packed array unchanged.
TEST(LanSendTable, UnlistedNamesGoAsTheArrayItself) {
  const std::string array = PackArray({"hello", 1, "x"});
  const LanOutgoing out = Encode(array);
  EXPECT_EQ(out.route, LanOutgoing::Route::kRawMsgpack);
  EXPECT_EQ(Hex(out.bytes), Hex(array));
}

TEST(LanSendTable, ConversionFailuresThrow) {
  // Each row breaks one field's type or range, and every one must surface as msgpack::type_error
  // rather than as a datagram.
  const std::vector<std::string> bad = {
      PackArray({"set_server", "c", "", "a", 70000, 80}),  // packPort is a uint16
      PackArray({"ping_ack", "c", "x"}),                     // net is an integer
      PackArray({"file_trans_req", "c", "m", -1, 0}),        // first is a uint32
      PackArray({1, "c"}),                                   // the name is a string
      std::string("\x05", 1),                                // not an array
  };
  for (const std::string& packed : bad) {
    SCOPED_TRACE(Hex(packed));
    EXPECT_THROW(Encode(packed), msgpack::type_error);
  }
}

// Captures log lines from LS_INFO for Logged to search. It feeds each datagram from one fixed
// sender into a RecordingSink that records deliveries and refreshes.
class LanReceive : public testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    lines_ = Capture(LS_INFO);
  }
  // A substring match, so a check can name just the distinctive part of a line.
  bool Logged(const std::string& text) {
    for (const std::string& line : lines_->Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Handle(const std::string& datagram) {
    HandleLocalDatagram(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), from_, sink_);
  }

  // Tests choose the ip in sink_.requestIps, so file-transfer answers from here pass the sender
  // check only where a test records this ip.
  const rtc::SocketAddress from_{"127.0.0.9", 4321};
  testing::RecordingSink sink_;
  std::shared_ptr<testing::CapturedLines> lines_;
};

struct ReceiveCase {
  const char* what;
  std::string datagram;
  std::string delivered;  // packed array, or "" for nothing
  const char* shortLog;   // the log line of the datagram one byte short
};

TEST_F(LanReceive, EveryIdAtItsLengthAndOneByteShort) {
  const std::string c1 = "cam1";
  // The file-transfer rows below are delivered only because cam1's request is recorded as going to
  // from_'s ip.
  sink_.requestIps[c1] = "127.0.0.9";
  // wifi_scan_ack's text field is read raw, NUL padding included, so the expected 32-byte string
  // keeps its 28 trailing zeros.
  const std::string home = std::string("home") + std::string(28, '\0');
  // Several rows are delivered in a different form. do_set_wifi arrives as wifi_set without its
  // pad, and set_server's "99999" becomes 34463 (99999 − 65536) while "80:x" becomes 80. f_upgrade
  // and 3g_test carry the sender's ip and port in place of cid and mac. Rows with nullptr are not
  // tried one byte short.
  const std::vector<ReceiveCase> cases = {
      {"ping", Head(0x0000, c1), PackArray({"ping"}), nullptr},
      {"ping_ack", Head(0x0001, c1) + Be32(0xFFFFFFFF), PackArray({"ping_ack", c1, -1}), "failed to read pong.net"},
      {"wifi_scan_req", Head(0x0002, c1), PackArray({"wifi_scan_req", c1, ""}), "failed to read cid"},
      {"wifi_scan_ack", Head(0x0003, c1) + Be16(1) + Be16(2) + Be16(0xFFFD) + Be16(4) + Fixed("home", 32),
       PackArray({"wifi_scan_ack", "", 1, 2, -3, 4, home}), "invalid wifi scan rsp"},
      {"do_set_wifi", Head(0x0004, c1) + Be16(3) + Be16(9) + Fixed("ssid", 32) + Fixed("key", 32) + Fixed("acct", 32),
       PackArray({"wifi_set", c1, "", 3, "ssid", "key", "acct"}), "FactoryWorker::OnSetWifiReq: failed to read account"},
      {"do_set_wifi_ack", Head(0x0005, c1) + Be32(0xFFFFFFFF), PackArray({"do_set_wifi_ack", c1, -1}),
       "invalid setwifi rsp message"},
      {"ap_set", Head(0x0006, c1), PackArray({"ap_set", c1, ""}), "failed to read cid"},
      {"wifi_switch", Head(0x000A, c1) + Be32(0xFFFFFFFF), PackArray({"wifi_switch", c1, "", -1}),
       "FactoryWorker::OnWifiSwitchReq: failed to read switch"},
      {"wifi_state", Head(0x000C, c1), PackArray({"wifi_state", c1, ""}), "failed to read cid"},
      {"set_server", Head(0x000D, c1) + Fixed("addr", 32) + Fixed("99999", 8) + Fixed("80:x", 8),
       PackArray({"set_server", c1, "", "addr", 34463, 80}), "failed to read server port"},
      {"set_tz", Head(0x000E, c1) + Be32(0xFFFFFFF8), PackArray({"set_tz", c1, "", -8}),
       "FactoryWorker::OnSetTimezone: failed to read time zone"},
      {"set_language", Head(0x0010, c1) + Be32(2), PackArray({"set_language", c1, "", 2}),
       "FactoryWorker::OnSetLanguage: failed to read language"},
      {"doorbell_ring ignores what follows", Head(0x0011, c1) + "junk", PackArray({"doorbell_ring", c1, ""}),
       nullptr},
      {"f_ping", Head(0x1004, "", ""), PackArray({"f_ping"}), "failed to read mac"},
      {"f_upgrade", Head(0x1006, c1, "m1") + Fixed("http://x", 256),
       PackArray({"f_upgrade", "127.0.0.9", 4321, "http://x"}), "FactoryWorker|failed to read url"},
      {"f_play", Head(0x1007, c1, "m1") + Fixed("1234:1234", 256),
       PackArray({"f_play", c1, "m1", "127.0.0.9", 8880, 1234}), "FactoryWorker|failed to read url"},
      {"f_play without digits", Head(0x1007, c1, "m1") + Fixed(":1234", 256),
       PackArray({"f_play", c1, "m1", "127.0.0.9", 8880, 0}), nullptr},
      {"f_play_stop", Head(0x1008, c1, "m1"), PackArray({"f_play_stop", c1, "m1"}), "failed to read mac"},
      {"3g_test", Head(0x1012, c1, "m1"), PackArray({"3g_test", "127.0.0.9", 4321}), "failed to read mac"},
      {"file_trans_stop_req", Head(0x1101, c1, "m1"), PackArray({"file_trans_stop_req", c1, ""}),
       "failed to read mac"},
      {"file_trans_rsp", Head(0x1102, c1, "m1") + Be32(0xFFFFFFFF), PackArray({"file_trans_rsp", c1, "", -1}),
       "FactoryWorker|failed to read error NO."},
      {"file_trans_finish_rsp", Head(0x1104, c1, "m1") + Be32(0),
       PackArray({"file_trans_finish_rsp", c1, "", 0}), "FactoryWorker|failed to read error NO."},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.delivered.clear();
    Handle(c.datagram);
    // ASSERT rather than EXPECT, so the [0] below never indexes an empty list.
    ASSERT_EQ(sink_.delivered.size(), 1u);
    EXPECT_EQ(Hex(sink_.delivered[0].second), Hex(c.delivered));
    EXPECT_EQ(sink_.delivered[0].first, from_);
    if (c.shortLog == nullptr) continue;
    sink_.delivered.clear();
    // Dropping the last byte leaves only the final field short, so that field's read is the one
    // that fails.
    Handle(c.datagram.substr(0, c.datagram.size() - 1));
    EXPECT_TRUE(sink_.delivered.empty());
    EXPECT_TRUE(Logged(c.shortLog)) << c.shortLog;
  }
}

TEST_F(LanReceive, FieldReadsStopAtTheFirstShortField) {
  // pad is the second field, so the line names it and the read stops before ssid.
  Handle(Head(0x0004, "c") + Be16(3));
  EXPECT_TRUE(Logged("FactoryWorker::OnSetWifiReq: failed to read pad"));
  // "12" is shorter than the 8-byte pack-port field.
  Handle(Head(0x000D, "c") + Fixed("a", 32) + "12");
  EXPECT_TRUE(Logged("failed to read server pack port"));
  Handle(Head(0x000D, "c") + "short");
  EXPECT_TRUE(Logged("failed to read server address"));
  EXPECT_TRUE(sink_.delivered.empty());
}

TEST_F(LanReceive, HeaderChecks) {
  Handle(std::string("\x4D\x4A\x00\x00", 4));  // a ping may lack its cid
  ASSERT_EQ(sink_.delivered.size(), 1u);
  EXPECT_EQ(Hex(sink_.delivered[0].second), Hex(PackArray({"ping"})));
  sink_.delivered.clear();

  // Any other id without its cid is refused at the cid read.
  Handle(std::string("\x4D\x4A\x00\x01", 4));
  EXPECT_TRUE(Logged("FactoryWorker::OnUDPMessage: failed to read cid"));
  Handle(std::string("\x4D", 1));
  EXPECT_TRUE(Logged("failed to read magic"));
  Handle(std::string("\x4D\x4A\x00", 3));
  EXPECT_TRUE(Logged("failed to read msgid"));
  // The magic's value is checked only after the id and cid are read. So swapped bytes get past the
  // length checks and are logged as the 16-bit value read, in decimal.
  Handle("\x4A\x4D" + Be16(0x0011) + Fixed("c", 16));
  EXPECT_TRUE(Logged("invalid magic:19021"));
  // Cut to 20 bytes, a common-id header is still complete, so the doorbell is delivered. The
  // factory-id header loses its mac and is refused.
  Handle(Head(0x0011, "c").substr(0, 20) + "");
  Handle(Head(0x1007, "c", "").substr(0, 20));
  EXPECT_TRUE(Logged("failed to read mac"));
  EXPECT_EQ(sink_.delivered.size(), 1u);  // only the doorbell with its full header
}

// Datagrams any LAN host can send at will cost the first ten lines of each
// minute, not one line each; after the flood the line comes back, with the
// count of those that were not written.
TEST_F(LanReceive, RejectedDatagramsDoNotFloodTheLog) {
  // The fake clock holds time still, so all 10000 rounds fall in one sampler window until it is
  // advanced.
  rtc::ScopedFakeClock clock;
  // cam9's short file_trans_rsp passes the sender check and then fails on its body. cam1 has no
  // request recorded, so its answer is dropped as forged.
  sink_.requestIps["cam9"] = "127.0.0.9";
  const struct {
    std::string datagram;
    const char* line;
  } cases[] = {
      {std::string("\x4D", 1), "failed to read magic"},
      {std::string("\x4D\x4A\x00", 3), "failed to read msgid"},
      {std::string("\x4D\x4A\x00\x01", 4), "failed to read cid"},
      {"\x4A\x4D" + Be16(0x0011) + Fixed("c", 16), "invalid magic:19021"},
      {Head(0x1007, "c", "").substr(0, 20), "failed to read mac"},
      {Head(0x1102, "cam1", "") + Be32(0), "drop file_trans_rsp of cid cam1"},  // forged: no request went out
      {Head(0x1102, "cam9", "") + "NO", "failed to read error NO."},           // short, from the asked host
      {Head(0x0003, "c") + Be16(1), "invalid wifi scan rsp"},
      {Head(0x0004, "c") + Be16(3), "OnSetWifiReq: failed to read pad"},
      {Head(0x0005, "c") + "ab", "invalid setwifi rsp message"},
      {Head(0x000A, "c") + "ab", "OnWifiSwitchReq: failed to read switch"},
      {Head(0x000D, "c") + "short", "failed to read server address"},
      {Head(0x000D, "c") + Fixed("a", 32) + "12", "failed to read server pack port"},
      {Head(0x000D, "c") + Fixed("a", 32) + Fixed("7000", 8) + "80", "failed to read server port"},
      {Head(0x000E, "c") + "ab", "OnSetTimezone: failed to read time zone"},
      {Head(0x0010, "c") + "ab", "OnSetLanguage: failed to read language"},
      {Head(0x0001, "c"), "failed to read pong.net"},
      {Head(0x1007, "c", "m") + "short", "failed to read url"},
      {Head(0x0012, "c"), "ignore3.0 msg"},
      {Head(0x000B, "c"), " err id:11"},
      {Head(0x1003, "c", "m"), "unhandle msg id:4099"},
  };
  auto count = [&](const char* text) {
    size_t n = 0;
    for (const std::string& line : lines_->Lines()) n += line.find(text) != std::string::npos;
    return n;
  };
  // 21 kinds, each sent 10000 times, with the kinds interleaved.
  for (int i = 0; i < 10000; ++i)
    for (const auto& c : cases) Handle(c.datagram);
  // Each kind gets exactly kPerWindow lines although the kinds alternate, which holds only if no
  // two kinds share a sampler.
  for (const auto& c : cases) EXPECT_EQ(count(c.line), LogSampler::kPerWindow) << c.line;
  clock.AdvanceMs(LogSampler::kWindowMs);
  for (const auto& c : cases) Handle(c.datagram);
  // After the window passes, each kind writes exactly one more line.
  for (const auto& c : cases) EXPECT_EQ(count(c.line), LogSampler::kPerWindow + 1) << c.line;
  // 10000 sends minus the 10 written leaves the 9990 that the first line of the new window
  // reports.
  EXPECT_TRUE(Logged("drop file_trans_rsp of cid cam1 from 127.0.0.9: not where the file request went (9990 more "
                     "like it not logged)"));
  EXPECT_TRUE(Logged("OnSetTimezone: failed to read time zone (9990 more like it not logged)"));
  EXPECT_TRUE(sink_.delivered.empty());
}

TEST_F(LanReceive, UnhandledAndSilentIds) {
  // These factory ids end with neither a line nor a delivery.
  for (uint16_t id : {0x1001, 0x1002, 0x1013}) Handle(Head(id, "c", "m"));
  EXPECT_TRUE(lines_->Lines().empty());
  Handle(Head(0x1003, "c", "m"));
  EXPECT_TRUE(Logged("FactoryWorker::HandleFactoryMsg: unhandle msg id:4099"));
  // 0x1100 is what the SDK sends as file_trans_req; arriving, it falls to the unknown-id line.
  Handle(Head(0x1100, "c", "m") + Be32(1) + Be32(2));  // requests the SDK sends
  EXPECT_TRUE(Logged("unhandle msg id:4352"));
  Handle(Head(0x000B, "c") + Be32(1));
  EXPECT_TRUE(Logged("FactoryWorker::HandleCommMsg:  err id:11"));
  Handle(Head(0x0013, "c"));
  EXPECT_TRUE(Logged(" err id:19"));
  // 0x0012 gets an info line rather than the error line of unknown common ids.
  Handle(Head(0x0012, "c"));
  EXPECT_TRUE(Logged("ignore3.0 msg:18"));
  EXPECT_TRUE(sink_.delivered.empty());
}

TEST_F(LanReceive, FPingAckRefreshesTheTableAndDeliversNothing) {
  Handle(Head(0x100E, "0123456789abcdef", "m") + Fixed("info", 16));
  // An empty header, with no body read, still refreshes under the empty cid.
  Handle(Head(0x100E, "", ""));  // the body is not read; an empty cid is a cid
  ASSERT_EQ(sink_.refreshed.size(), 2u);
  EXPECT_EQ(sink_.refreshed[0], std::make_pair(std::string("0123456789abcdef"), std::string("127.0.0.9")));
  EXPECT_EQ(sink_.refreshed[1].first, "");
  EXPECT_TRUE(sink_.delivered.empty());
  EXPECT_TRUE(lines_->Lines().empty());
}

TEST_F(LanReceive, FileTransferAnswersOnlyFromWhereTheRequestWent) {
  sink_.requestIps["cam1"] = "127.0.0.2";
  Handle(Head(0x1102, "cam1", "") + Be32(0));
  Handle(Head(0x1104, "cam1", "") + Be32(0));
  Handle(Head(0x1101, "cam1", ""));
  // A cid with no recorded request is refused the same way.
  Handle(Head(0x1102, "never-heard", "") + Be32(0));
  EXPECT_TRUE(sink_.delivered.empty());
  EXPECT_TRUE(Logged("drop file_trans_rsp of cid cam1 from 127.0.0.9"));
  EXPECT_TRUE(Logged("drop file_trans_stop_req"));
  // Another host's short answer is refused for where it came from, not
  // taken for the device's malformed one.
  sink_.requestIps["cam2"] = "127.0.0.2";
  // "NO" is too short for the 4-byte error field, but the sender check runs first, so only the
  // drop is logged.
  Handle(Head(0x1104, "cam2", "") + "NO");
  EXPECT_TRUE(Logged("drop file_trans_finish_rsp of cid cam2 from 127.0.0.9"));
  EXPECT_FALSE(Logged("failed to read error NO."));

  // Once the request is recorded at the sender's ip, the same answer is delivered, with an empty
  // mac.
  sink_.requestIps["cam1"] = "127.0.0.9";
  Handle(Head(0x1102, "cam1", "") + Be32(3));
  ASSERT_EQ(sink_.delivered.size(), 1u);
  EXPECT_EQ(Hex(sink_.delivered[0].second), Hex(PackArray({"file_trans_rsp", "cam1", "", 3})));
}

TEST(LanDeviceTable, PresenceWindowAndRefresh) {
  LanDeviceTable table;
  table.Refresh("cam", "127.0.0.2", 1000);
  // The device counts as online while fewer than 10000 ms have passed since its last refresh: 9999
  // ms is online, 10000 ms is not.
  EXPECT_TRUE(table.IsOnline("cam", 1000 + 9999, 10000));
  EXPECT_FALSE(table.IsOnline("cam", 1000 + 10000, 10000));
  EXPECT_FALSE(table.IsOnline("other", 1000, 10000));
  // By 20000 the entry has been silent for 19000 ms, so another address may take it.
  table.Refresh("cam", "127.0.0.3", 20000);  // a move resets the age
  EXPECT_EQ(table.Find("cam")->ip, "127.0.0.3");
  EXPECT_TRUE(table.IsOnline("cam", 29999, 10000));
  EXPECT_EQ(table.size(), 1u);
}

TEST(LanDeviceTable, FreshEntryKeepsItsAddress) {
  // A bound of 16 entries and a 10000 ms hold, during which only the holding address may refresh
  // the entry.
  LanDeviceTable table(16, 10000);
  ASSERT_EQ(table.Refresh("cam", "127.0.0.2", 1000), LanRefresh::kTaken);
  const struct {
    const char* ip;
    int64_t at;
    bool taken;
    const char* holder;
  } steps[] = {
      {"127.0.0.9", 1001, false, "127.0.0.2"},   // another host, a moment later
      {"127.0.0.2", 5000, true, "127.0.0.2"},    // the device itself refreshes
      {"127.0.0.9", 14999, false, "127.0.0.2"},  // still within 10 s of that
      {"127.0.0.9", 15000, true, "127.0.0.9"},   // silent for the window: moved
      {"127.0.0.2", 15001, false, "127.0.0.9"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    EXPECT_EQ(table.Refresh("cam", step.ip, step.at) == LanRefresh::kTaken, step.taken);
    EXPECT_EQ(table.Find("cam")->ip, step.holder);
  }
  // A refused claim does not refresh the entry's age either.
  EXPECT_FALSE(table.IsOnline("cam", 25000, 10000));
}

TEST(LanDeviceTable, FileRequestAddressesAreBounded) {
  LanDeviceTable table;
  table.NoteFileRequest("cam", "127.0.0.2");
  EXPECT_TRUE(table.IsFileRequestAddress("cam", "127.0.0.2"));
  EXPECT_FALSE(table.IsFileRequestAddress("cam", "127.0.0.3"));
  EXPECT_FALSE(table.IsFileRequestAddress("other", "127.0.0.2"));
  // kMaxFileRequests newer cids push out the oldest one, "cam".
  for (size_t i = 0; i < LanDeviceTable::kMaxFileRequests; ++i) table.NoteFileRequest(std::to_string(i), "1");
  EXPECT_FALSE(table.IsFileRequestAddress("cam", "127.0.0.2"));  // the oldest went
  EXPECT_TRUE(table.IsFileRequestAddress("0", "1"));
}

TEST(LanDeviceTable, BoundEvictsTheLeastRecentlyHeard) {
  LanDeviceTable table(3);
  table.Refresh("a", "1", 10);
  table.Refresh("b", "2", 20);
  table.Refresh("c", "3", 30);
  // The age that counts is the last refresh, not the first.
  table.Refresh("a", "1", 40);  // a is heard again: b is now the oldest
  table.Refresh("d", "4", 50);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.Find("b"));
  EXPECT_TRUE(table.Find("a") && table.Find("c") && table.Find("d"));
  // However many cids arrive, the table never grows past its bound.
  for (int i = 0; i < 10000; ++i) table.Refresh("flood" + std::to_string(i), "9", 60 + i);
  EXPECT_EQ(table.size(), 3u);
}

TEST(LanDeviceTable, NewcomersNeverEvictAnEntryWithinItsHold) {
  LanDeviceTable table(4, 10000);
  ASSERT_EQ(table.Refresh("cam", "127.0.0.2", 1000), LanRefresh::kTaken);
  for (const char* cid : {"a", "b", "c"}) ASSERT_EQ(table.Refresh(cid, std::string("10.0.0.") + cid, 1500), LanRefresh::kTaken);
  // Full, and every entry was heard within 10 s: the newcomer is refused.
  EXPECT_EQ(table.Refresh("x", "10.0.0.9", 10999), LanRefresh::kTableFull);
  EXPECT_EQ(table.Find("cam")->ip, "127.0.0.2");
  EXPECT_FALSE(table.Find("x"));
  // Once the oldest has been silent for the hold, it makes way.
  EXPECT_EQ(table.Refresh("x", "10.0.0.9", 11000), LanRefresh::kTaken);
  EXPECT_FALSE(table.Find("cam"));
  EXPECT_EQ(table.size(), 4u);
}

TEST(LanDeviceTable, OneAddressHoldsABoundedNumberOfCids) {
  LanDeviceTable table(1024, 10000);
  ASSERT_EQ(table.Refresh("cam", "127.0.0.2", 0), LanRefresh::kTaken);
  const std::string flooder = "127.0.0.9";
  for (size_t i = 0; i < LanDeviceTable::kMaxCidsPerAddress; ++i) {
    ASSERT_EQ(table.Refresh("f" + std::to_string(i), flooder, 1000 + static_cast<int64_t>(i)), LanRefresh::kTaken);
  }
  // The flooder already holds kMaxCidsPerAddress cids, so a new cid from it is refused.
  EXPECT_EQ(table.Refresh("extra", flooder, 2000), LanRefresh::kAddressFull);
  EXPECT_EQ(table.Refresh("other", "127.0.0.3", 2000), LanRefresh::kTaken);  // other hosts are not affected
  // Nor can a silent cid move onto the full address.
  EXPECT_EQ(table.Refresh("cam", flooder, 10500), LanRefresh::kAddressFull);
  EXPECT_EQ(table.Find("cam")->ip, "127.0.0.2");
  // The address's oldest cid, silent for the hold, makes way for its next.
  EXPECT_EQ(table.Refresh("extra", flooder, 11000), LanRefresh::kTaken);
  EXPECT_FALSE(table.Find("f0"));
  // cam, other, and the flooder's kMaxCidsPerAddress cids, with extra in place of f0.
  EXPECT_EQ(table.size(), 2 + LanDeviceTable::kMaxCidsPerAddress);
}

TEST(LanObjectText, WifiKeysAreRedacted) {
  // One handle per unpack, so each object stays backed while LanObjectText reads it.
  msgpack::object_handle h1;
  msgpack::object_handle h2;
  msgpack::object_handle h3;
  const std::string sent = LanObjectText(
      testing::Unpack(PackArray({"do_set_wifi", "c", "m", 1, 0, "myssid", "s3cret-key", "acct"}), h1));
  const std::string heard =
      LanObjectText(testing::Unpack(PackArray({"wifi_set", "c", "", 1, "myssid", "s3cret-key", "acct"}), h2));
  for (const std::string& text : {sent, heard}) {
    EXPECT_EQ(text.find("s3cret-key"), std::string::npos) << text;
    EXPECT_NE(text.find("myssid"), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  }
  // ping_ack has no key element, so the same string at index 1 is printed as is: redaction goes by
  // message name and position, not by content.
  EXPECT_NE(LanObjectText(testing::Unpack(PackArray({"ping_ack", "s3cret-key"}), h3)).find("s3cret-key"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin

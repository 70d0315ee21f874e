#include "client/messages/message_request_ledger.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

PushMessage At(const std::string& cid, int64_t time) {
  PushMessage message;
  message.cid = cid;
  message.time = time;
  return message;
}

std::vector<int64_t> Times(const std::vector<PushMessage>& messages) {
  std::vector<int64_t> times;
  for (const PushMessage& message : messages) times.push_back(message.time);
  return times;
}

class LedgerTest : public testing::Test {
 protected:
  void AskAndSend(const std::string& key, int64_t time) {
    ledger_.Asked(key, time);
    ledger_.Sent(key, time, true, ledger_.Connection());
  }
  // The times of `cid`'s answer that reach the store, and whether it left nothing out.
  std::pair<std::vector<int64_t>, bool> Answer(const std::string& cid, std::vector<int64_t> times) {
    std::vector<PushMessage> messages;
    for (int64_t time : times) messages.push_back(At(cid, time));
    std::vector<int64_t> stored;
    const bool idle = ledger_.Store(cid, messages, [&](const std::vector<PushMessage>& kept, bool) { stored = Times(kept); });
    return {stored, idle};
  }
  std::vector<std::string> Lost() {
    std::vector<std::string> pages;
    for (const MessageRequestLedger::Page& page : ledger_.TakeLost())
      pages.push_back(page.key + " " + std::to_string(page.time));
    return pages;
  }

  MessageRequestLedger ledger_;
};

// Older pages out when the connection goes are handed out once after it;
// newest pages are not (the sign-in's summaries ask them again); an answer
// that did arrive is not asked again.
TEST_F(LedgerTest, PagesLostWithTheConnectionAreAskedAgainOnce) {
  AskAndSend("a", 0);
  AskAndSend("a", 1000);
  AskAndSend("b", 1000);
  AskAndSend("c", 1000);
  EXPECT_EQ(Answer("a", {5}).second, false);     // the newest page of a
  EXPECT_EQ(Answer("a", {900}).second, false);   // its older page
  // d is still being sent by the request thread when the connection goes.
  const uint64_t before = ledger_.Connection();
  ledger_.Asked("d", 1000);
  ledger_.ConnectionLost();
  ledger_.Sent("d", 1000, true, before);
  EXPECT_FALSE(ledger_.Idle());
  EXPECT_EQ(Lost(), (std::vector<std::string>{"b 1000", "c 1000", "d 1000"}));
  EXPECT_EQ(Lost(), std::vector<std::string>{});
  for (const char* cid : {"b", "c", "d"}) ledger_.Sent(cid, 1000, true, ledger_.Connection());
  EXPECT_FALSE(Answer("b", {}).second);
  EXPECT_FALSE(Answer("c", {}).second);
  EXPECT_TRUE(Answer("d", {800}).second);
  EXPECT_TRUE(ledger_.Idle());
  // A send refused (not signed in yet) is lost too; asked again meanwhile
  // (the user scrolls on), it is still asked once.
  ledger_.Asked("e", 700);
  ledger_.Sent("e", 700, false, ledger_.Connection());
  EXPECT_FALSE(ledger_.Asked("e", 700));
  EXPECT_TRUE(ledger_.Asked("e", 0));
  EXPECT_EQ(Lost(), std::vector<std::string>{"e 700"});
  EXPECT_FALSE(ledger_.Asked("e", 700));
  EXPECT_TRUE(ledger_.Asked("e", 0));
  ledger_.Reset();
  EXPECT_TRUE(ledger_.Idle());
}

// A page sent before the one answered and still out was most likely refused:
// it does not hold the centre's reload for ever. System pages do not hold it
// either. Should its answer come late after all, it still meets the
// deletions made since it was asked.
TEST_F(LedgerTest, AnAnswerSettlesThePagesSentBeforeIt) {
  AskAndSend("a", 1000);
  AskAndSend("b", 1000);
  AskAndSend("c", 1000);
  AskAndSend(MessageRequestLedger::kSystemKey, 0);
  ledger_.Deleted("b", 900, 900);
  EXPECT_FALSE(Answer("a", {}).second);
  EXPECT_TRUE(Answer("c", {}).second);
  EXPECT_TRUE(ledger_.Idle());
  EXPECT_TRUE(Answer(MessageRequestLedger::kSystemKey, {}).second);
  // A settled page is asked again when the user asks.
  EXPECT_TRUE(ledger_.Asked("b", 1000));
  EXPECT_EQ(Answer("b", {900, 901}).first, std::vector<int64_t>{901});
}

// Rows a deletion covers are dropped from answers to pages asked before it,
// kept from pages asked after it, and other devices and times are untouched.
TEST_F(LedgerTest, AnswersAskedBeforeADeletionDropWhatItCovers) {
  AskAndSend("a", 0);
  AskAndSend("b", 0);
  ledger_.Deleted("a", 100, 199);
  ledger_.Deleted("a", 500, 500);
  AskAndSend("a", 0);
  EXPECT_EQ(Answer("a", {50, 100, 150, 199, 200, 500, 501}).first, (std::vector<int64_t>{50, 200, 501}));
  EXPECT_EQ(Answer("b", {150}).first, std::vector<int64_t>{150});
  EXPECT_EQ(Answer("a", {150, 500}).first, (std::vector<int64_t>{150, 500}));
  // Nothing asked before a deletion is out any more: it is forgotten, and an
  // answer no page is known for is taken whole.
  ledger_.Deleted("a", 100, 199);
  EXPECT_EQ(Answer("a", {150}).first, std::vector<int64_t>{150});
}

}  // namespace
}  // namespace tavrin

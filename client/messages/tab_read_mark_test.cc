#include "client/messages/tab_read_mark.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iterator>
#include <list>

#include "client/db/db_test_support.h"
#include "client/messages/message_work.h"

namespace tavrin {
namespace {

// The storage worker with its queue in the test's hands: each job runs when
// the test says, as reads and stored pages would come between them. A read
// goes ahead of the queued jobs reads may pass (StoreBehindReads) and stays
// behind every other job, reads before it included.
class SteppedWork : public MessageWork {
 public:
  explicit SteppedWork(DB& db) : db_(db) {}
  void Store(std::function<void(DB&)> job) override { queued_.push_back({std::move(job), false}); }
  void Read(std::function<void(DB&)> job) override {
    auto firstPassable = queued_.end();
    while (firstPassable != queued_.begin() && std::prev(firstPassable)->readsMayPass) --firstPassable;
    queued_.insert(firstPassable, {std::move(job), false});
  }
  void StoreBehindReads(std::function<void(DB&)> job) override { queued_.push_back({std::move(job), true}); }
  void Send(Request) override {}
  // Runs the oldest queued job; false when none waits.
  bool RunOne() {
    if (queued_.empty()) return false;
    Job job = std::move(queued_.front());
    queued_.pop_front();
    job.run(db_);
    return true;
  }
  size_t queued() const { return queued_.size(); }

 private:
  struct Job {
    std::function<void(DB&)> run;
    bool readsMayPass;
  };
  DB& db_;
  std::deque<Job> queued_;
};

class TabReadMarkTest : public testing::DbTest {
 protected:
  void Seed(const std::string& user, int src, int count, int64_t from) {
    std::list<MsgInfoRecord> rows;
    for (int i = 0; i < count; ++i) rows.push_back(testing::MakeMsg(user, src, "cam" + std::to_string(i % 7), from + i));
    ASSERT_EQ(db_->InsertMsgInfoList(rows), 0);
  }
};

TEST_F(TabReadMarkTest, ATabIsMarkedInStepsAndRowsStoredMeanwhileStayUnread) {
  const int rows = 2 * kReadMarkStep + kReadMarkStep / 2;
  Seed("ann", kMsgSrcCamera, rows, 1000);
  Seed("ann", kMsgSrcDoorbell, 3, 1000);
  Seed("bob", kMsgSrcCamera, 5, 1000);
  SteppedWork work(*db_);
  MarkTabRead(work, "ann", kMsgSrcCamera);

  // One step at a time, each leaving the queue free for what comes between:
  // a read asked meanwhile runs before the next step.
  int unreadSeen = -1;
  const auto askUnread = [&] {
    work.Read([&](DB& db) { unreadSeen = db.GetUnreadCount("ann", kMsgSrcCamera); });
  };
  askUnread();
  ASSERT_TRUE(work.RunOne());
  EXPECT_EQ(unreadSeen, rows) << "the read waited for the mark's first step";
  ASSERT_TRUE(work.RunOne());
  EXPECT_EQ(db_->GetUnreadCount("ann", kMsgSrcCamera), rows - kReadMarkStep);
  EXPECT_EQ(work.queued(), 1u);
  askUnread();
  ASSERT_TRUE(work.RunOne());
  EXPECT_EQ(unreadSeen, rows - kReadMarkStep) << "the read waited for the mark's next step";
  Seed("ann", kMsgSrcCamera, 1, 900000);  // a page stored while the mark goes on
  int steps = 1;
  while (work.RunOne()) ++steps;
  EXPECT_EQ(steps, 3);

  EXPECT_EQ(db_->GetUnreadCount("ann", kMsgSrcCamera), 1) << "the row stored after the mark began is new to the user";
  EXPECT_EQ(db_->GetUnreadCount("ann", kMsgSrcDoorbell), 3);
  EXPECT_EQ(db_->GetUnreadCount("bob", kMsgSrcCamera), 5);
}

TEST_F(TabReadMarkTest, NothingToMarkEndsAtOnce) {
  SteppedWork work(*db_);
  MarkTabRead(work, "ann", kMsgSrcCamera);  // an empty table
  EXPECT_TRUE(work.RunOne());
  EXPECT_FALSE(work.RunOne());

  Seed("ann", kMsgSrcCamera, kReadMarkStep, 1000);  // exactly one step's worth
  MarkTabRead(work, "ann", kMsgSrcCamera);
  int steps = 0;
  while (work.RunOne()) ++steps;
  EXPECT_EQ(steps, 2) << "a full step asks for one more, which finds nothing";
  EXPECT_EQ(db_->GetUnreadCount("ann", kMsgSrcCamera), 0);
}

}  // namespace
}  // namespace tavrin

// Shared pieces of the database tests: a DB opened on a fresh file in a
// temporary folder, record builders and a one-line view of a table's rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/db/db.h"
#include "client/testing/test_temp_dir.h"

namespace tavrin::testing {

MsgInfoRecord MakeMsg(const std::string& user, int src, const std::string& cid, int64_t time, int type = 3);
DownVInfoRecord MakeDown(const std::string& cid, int64_t start, int64_t end, int state = 3);

// "user/src/cid/time" of every MsgInfo row in Id order, joined by " ".
std::string MsgRows(const std::string& dbPath);
// "cid/type/time" of every MsgInfo row in Id order, "+deleted" on a row
// marked deleted, joined by " ".
std::string MsgTypedRows(const std::string& dbPath);
// "cid/start-end/state" of every DownVInfo row in Id order, joined by " ".
std::string DownRows(const std::string& dbPath);
// Runs one statement on the file through a connection of its own.
void ExecOnFile(const std::string& dbPath, const std::string& sql);

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string path() const { return dir_.File("Client.db"); }

  TestTempDir dir_;
  std::unique_ptr<DB> db_;
};

}  // namespace tavrin::testing

// client_db_bench.cc: times DB::InsertMsgInfoList of 10,000 messages and the
// message page queries on a table of 50,000 rows, against the sqlite3 shell
// running the same statements (values written out as SQL literals) on a file
// with the same schema, in the same run; prints each ratio DB / shell, also
// with the shell's own start-up taken out. Needs the `sqlite3` program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "client/db/db.h"
#include "client/db/record_text.h"

extern char** environ;

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

constexpr int kInsertRows = 10000;
constexpr int kTableRows = 50000;
constexpr int kPageQueries = 2000;
constexpr int kRounds = 5;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

MsgInfoRecord Message(int k) {
  MsgInfoRecord r{};
  r.MsgSrc = 1;
  r.MsgType = 3;
  CopyRecordText(r.DevCid, "cam" + std::to_string(k % 8));
  r.PushType = 1;
  r.TimeStamp = 1700000000 + k;
  CopyRecordText(r.UserName, "ann@example.invalid");
  CopyRecordText(r.Text1, "0");
  CopyRecordText(r.Text2, "0");
  CopyRecordText(r.Picture1, "alarm_" + std::to_string(k) + "_1.jpg");
  CopyRecordText(r.Picture2, "alarm_" + std::to_string(k) + "_2.jpg");
  CopyRecordText(r.Title, "Motion detected");
  CopyRecordText(r.Content, "It's the front door camera");
  return r;
}

// The statement DB::InsertMsgInfo runs, with the record's values as literals.
std::string InsertStatement(const MsgInfoRecord& r) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%d,%d,", r.MsgSrc, r.MsgType);
  std::string s =
      "INSERT INTO MsgInfo(MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,UserName,"
      "Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content) VALUES(";
  s += numbers + Quote(RecordText(r.DevCid));
  std::snprintf(numbers, sizeof numbers, ",%d,%lld,%d,%d,%d,1,", r.PushType, static_cast<long long>(r.TimeStamp),
                r.Deleted, r.Answered, r.Read);
  s += numbers + Quote(RecordText(r.UserName)) + "," + Quote(RecordText(r.Text1)) + "," + Quote(RecordText(r.Text2));
  std::snprintf(numbers, sizeof numbers, ",%lld,%d,", static_cast<long long>(r.Value1), r.Value2);
  s += numbers + Quote(RecordText(r.Picture1)) + "," + Quote(RecordText(r.Picture2)) + "," +
       Quote(RecordText(r.Picture3)) + "," + Quote(RecordText(r.Title)) + "," + Quote(RecordText(r.Content));
  s += ") ON CONFLICT DO UPDATE SET MsgType=excluded.MsgType, Answered=excluded.Answered "
       "WHERE MsgInfo.MsgType=16 AND excluded.MsgType=15 RETURNING Id;\n";
  return s;
}

const char kColumns[] =
    "Id,MsgSrc,MsgType,DevCid,PushType,TimeStamp,Deleted,Answered,Read,Synced,"
    "UserName,Text1,Text2,Value1,Value2,Picture1,Picture2,Picture3,Title,Content";

// Runs `sqlite3 db < script > /dev/null`; returns its wall time, or -1.
double RunShell(const std::string& db, const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "sqlite3";
  std::string dbArg = db;
  char* argv[] = {arg0, dbArg.data(), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(start, end) : -1;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

// A fresh file with the schema, as DB::Open makes it.
void FreshFile(const std::string& path) {
  std::filesystem::remove(path);
  DB db;
  if (db.Open(path.c_str()) != 0) std::abort();
}

void Report(const char* what, double ours, double shell, double shellStart) {
  std::printf("%s: DB %.2f ms, sqlite3 shell %.2f ms (%.2f ms of it starting the shell)\n", what, ours * 1e3,
              shell * 1e3, shellStart * 1e3);
  std::printf("ratio DB / shell: %.2f; without the shell's start-up: %.2f\n", ours / shell,
              ours / std::max(shell - shellStart, 1e-9));
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tavrin-db-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string emptyScript = dir + "/empty.sql";
  WriteText(emptyScript, "");
  const std::string probe = dir + "/probe.db";
  FreshFile(probe);
  if (RunShell(probe, emptyScript) < 0) {
    std::printf("client_db_bench: the sqlite3 program is missing; nothing measured\n");
    std::filesystem::remove_all(dir);
    return 0;
  }

  // List insert.
  std::list<MsgInfoRecord> list;
  std::string insertScript = "BEGIN;\n";
  for (int k = 0; k < kInsertRows; ++k) {
    list.push_back(Message(k));
    insertScript += InsertStatement(list.back());
  }
  insertScript += "COMMIT;\n";
  WriteText(dir + "/insert.sql", insertScript);
  std::vector<double> ours, shell, start;
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = dir + "/ours.db", b = dir + "/shell.db";
    FreshFile(a);
    FreshFile(b);
    DB db;
    if (db.Open(a.c_str()) != 0) return 1;
    const auto t0 = Clock::now();
    if (db.InsertMsgInfoList(list) != 0) return 1;
    ours.push_back(Seconds(t0, Clock::now()));
    shell.push_back(RunShell(b, dir + "/insert.sql"));
    start.push_back(RunShell(b, emptyScript));
  }
  Report("InsertMsgInfoList, 10000 rows in one transaction", Median(ours), Median(shell), Median(start));

  // Pages on 50,000 rows: the first page, and a keyset page in the middle.
  const std::string table = dir + "/table.db";
  FreshFile(table);
  DB db;
  if (db.Open(table.c_str()) != 0) return 1;
  list.clear();
  for (int k = 0; k < kTableRows; ++k) list.push_back(Message(k));
  if (db.InsertMsgInfoList(list) != 0) return 1;
  const int64_t midTime = 1700000000 + kTableRows / 2;
  const int midId = kTableRows / 2 + 1;
  const std::string user = "ann@example.invalid";
  const std::string where = std::string("SELECT ") + kColumns + " FROM MsgInfo WHERE UserName=" + Quote(user) +
                            " AND MsgSrc=1 AND Deleted=0 ";
  const struct {
    const char* name;
    std::string statement;
    std::function<int()> run;
  } pages[] = {
      {"GetMsgInfoPage, newest 20 of 50000 rows",
       where + "ORDER BY TimeStamp DESC, Id DESC LIMIT 20 OFFSET 0;\n",
       [&] {
         MsgInfoRows rows;
         return db.GetMsgInfoPage(user.c_str(), 1, 20, 0, rows);
       }},
      {"GetMsgInfoPageByKey, 20 older rows in the middle of 50000",
       where + "AND (TimeStamp, Id) < (" + std::to_string(midTime) + ", " + std::to_string(midId) +
           ") ORDER BY TimeStamp DESC, Id DESC LIMIT 20;\n",
       [&] {
         MsgInfoRows rows;
         return db.GetMsgInfoPageByKey(user.c_str(), 1, midTime, midId, true, rows);
       }},
  };
  for (const auto& page : pages) {
    std::string script;
    for (int q = 0; q < kPageQueries; ++q) script += page.statement;
    WriteText(dir + "/page.sql", script);
    ours.clear();
    shell.clear();
    start.clear();
    for (int round = 0; round < kRounds; ++round) {
      const auto t0 = Clock::now();
      for (int q = 0; q < kPageQueries; ++q)
        if (page.run() != 20) return 1;
      ours.push_back(Seconds(t0, Clock::now()));
      shell.push_back(RunShell(table, dir + "/page.sql"));
      start.push_back(RunShell(table, emptyScript));
    }
    Report((std::string(page.name) + ", " + std::to_string(kPageQueries) + " queries").c_str(), Median(ours),
           Median(shell), Median(start));
  }
  std::filesystem::remove_all(dir);
  return 0;
}

// The per-connection store of idle prepared statements.
#include "client/db/sqlite_statement_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

// A statement prepared on the connection, idle or handed out.
struct Kept {
  std::string sql;
  sqlite3_stmt* stmt;
  bool handedOut;
};

struct Connection {
  sqlite3* db;
  std::vector<Kept> statements;
};

// Guards the list of connections and their statements. A process has one or
// two connections, so a plain list is the fastest lookup.
std::mutex g_cacheLock;
std::vector<Connection>& Connections() {
  static auto* connections = new std::vector<Connection>();
  return *connections;
}

Connection* Find(sqlite3* db) {
  for (Connection& c : Connections()) {
    if (c.db == db) return &c;
  }
  return nullptr;
}

}  // namespace

void SqliteStatementCache::Attach(sqlite3* db) {
  if (!db) return;
  std::lock_guard<std::mutex> lock(g_cacheLock);
  if (!Find(db)) Connections().push_back(Connection{db, {}});
}

void SqliteStatementCache::Detach(sqlite3* db) {
  std::vector<Kept> statements;
  {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    auto& all = Connections();
    auto it = std::find_if(all.begin(), all.end(), [db](const Connection& c) { return c.db == db; });
    if (it == all.end()) return;
    statements = std::move(it->statements);
    all.erase(it);
  }
  // One handed out now is finalized when it is given back.
  for (Kept& k : statements) {
    if (!k.handedOut) sqlite3_finalize(k.stmt);
  }
}

void SqliteStatementCache::Close(sqlite3* db) {
  Detach(db);
  sqlite3_close(db);
}

sqlite3_stmt* SqliteStatementCache::Take(sqlite3* db, std::string_view sql) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  Connection* c = Find(db);
  if (!c) return nullptr;
  for (Kept& k : c->statements) {
    if (!k.handedOut && k.sql == sql) {
      k.handedOut = true;
      return k.stmt;
    }
  }
  return nullptr;
}

void SqliteStatementCache::Give(sqlite3* db, std::string_view sql, sqlite3_stmt* stmt) {
  if (!stmt) return;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (Connection* c = Find(db)) {
      for (Kept& k : c->statements) {
        if (k.stmt == stmt) {
          k.handedOut = false;
          return;
        }
      }
      if (c->statements.size() < kMaxKept) {
        c->statements.push_back(Kept{std::string(sql), stmt, false});
        return;
      }
    }
  }
  sqlite3_finalize(stmt);
}

size_t SqliteStatementCache::KeptForTesting(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  const Connection* c = Find(db);
  return c ? c->statements.size() : 0;
}

}  // namespace tavrin

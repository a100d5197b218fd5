#pragma once
// The process-wide database handle: opened once, shared by every request and
// job task through a small pool of sessions. SOCI stays out of this header;
// files that run statements include <soci/soci.h> themselves.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "errors/result.h"

namespace soci {
class session;
class connection_pool;
}  // namespace soci

namespace dravik::db {

void SetType(std::string type);
void SetConnectionString(std::string dsn);

// One column of a table as created on each engine.
struct Column {
  std::string name;
  std::string sqlite_type;  // e.g. "INTEGER", "BLOB"
  std::string mysql_type;   // e.g. "BIGINT", "LONGBLOB"
  bool primary_key = false;
};

// A value bound to a statement: NULL, an integer, or text (bytes).
using Param = std::variant<std::monostate, std::int64_t, std::string>;
// A cell read back: NULL, or the column's value as text.
using Cell = std::optional<std::string>;

class Engine;

// A session borrowed from the pool for the length of one scope.
class Lease {
 public:
  Lease(Engine& engine, std::size_t slot);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  soci::session& operator*() const;
  soci::session* operator->() const { return &**this; }

 private:
  Engine& engine_;
  std::size_t slot_;
};

class Engine {
 public:
  ~Engine();
  const std::string& Type() const { return type_; }
  bool IsMySQL() const { return type_ == "mysql"; }
  Lease Session();
  // Creates the table when missing; adds missing columns when it exists; keeps rows.
  Status SyncTable(const std::string& table, const std::vector<Column>& columns);
  Status Close();

  // One record per call, values in the order of the columns. Every value is
  // bound as a parameter; table and column names come from the code's own
  // table declarations, never from a request. The key is the first column
  // marked primary_key.
  // The texts are moved into the statement: pass a row the caller no longer
  // needs (a temporary) to spare a copy of every text.
  Status Insert(const std::string& table, const std::vector<Column>& columns, std::vector<Param> values);
  // Rewrites every other column of the row whose key equals the key in values.
  Status Update(const std::string& table, const std::vector<Column>& columns, std::vector<Param> values);
  // The row whose key equals key, every column read as text; none when no row has it.
  Result<std::optional<std::vector<Cell>>> GetOne(const std::string& table, const std::vector<Column>& columns,
                                                  const std::string& key);

  // Opening happens in two steps so start-up can tell them apart: Init makes
  // the engine (driver and connection settings), Ping connects and checks it.
  static Result<std::unique_ptr<Engine>> Init(const std::string& type, const std::string& dsn);
  Status Ping();

 private:
  Engine() = default;
  friend class Lease;
  Status Write(const std::string& sql, std::vector<Param> values, const std::vector<std::size_t>& order);
  std::string type_;
  std::string connect_;  // backend connection string (holds the password: never logged)
  std::size_t pool_size_ = 0;
  std::unique_ptr<soci::connection_pool> pool_;
  // SQLite takes one writer at a time; writers of this process queue here
  // instead of meeting in SQLite's busy handler, which backs off in sleeps.
  std::unique_ptr<std::mutex> sqlite_write_mu_ = std::make_unique<std::mutex>();
};

// The shared engine. The first call opens and pings it; a failure ends the
// process with status 1 after one line on standard error.
Engine& Get();
// Start-up's own open: the error text is the line start-up prints.
Result<Engine*> Open();

// Translates a MySQL DSN "user:pass@tcp(host:port)/dbname?params" (the form of
// Go's MySQL driver) into the backend's connection settings.
Result<std::string> MySQLConnectString(const std::string& dsn);
// The SQLite file of a connection string ("path", "file:path?params").
std::string SQLitePath(const std::string& dsn);

}  // namespace dravik::db

// db.h: one SQLite connection to backup.db, its prepared statements, and the lock around it.
//
// `Connection::open` applies the settings every connection of the program runs with: read-write,
// created when missing, URI names allowed, no per-connection mutex (the program serialises use
// itself), busy timeout 5000 ms, extended result codes, foreign keys enforced. Statements are
// prepared once per connection and kept; a `Statement` handle resets its statement when it goes
// out of scope, so a caller that leaves early (a failure, an exception) never leaves a statement
// half-run. A connection is used by one thread at a time: the main one under `LockedConnection`,
// a watcher's by its own thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace qvn::backup {

inline constexpr int kBusyTimeoutMs = 5000;
// The text a query that must yield one row gives when it yields none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

class Connection;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in the SQL text (?1, ?2 ...).
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // One step: true when a row is ready, false when the statement is done. A bind failure made
  // earlier is reported here.
  std::expected<bool, std::string> step();
  // Steps to completion, ignoring any rows.
  std::expected<void, std::string> run();
  // Makes the statement ready to be bound and run again.
  void reset();

  int column_count() const;
  std::int64_t column_int64(int column) const;
  std::string_view column_text(int column) const;
  std::span<const std::uint8_t> column_blob(int column) const;
  bool column_is_null(int column) const;

 private:
  friend class Connection;
  // `in_use` is the cache entry's flag, or nullptr for a one-off statement finalised here.
  Statement(Connection* connection, sqlite3_stmt* stmt, bool* in_use);

  Connection* connection_;
  sqlite3_stmt* stmt_;
  bool* in_use_;
  int bind_rc_ = SQLITE_OK;
};

class Connection {
 public:
  // Opens `path` with the settings above. Failure: SQLite's error text.
  static std::expected<Connection, std::string> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements, discarding rows. Failure: SQLite's error text.
  std::expected<void, std::string> exec(const std::string& sql);
  // The statement for `sql`, prepared on first use and kept for the connection's life.
  std::expected<Statement, std::string> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::string error_text() const;
  sqlite3* raw() const { return db_; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  sqlite3* db_ = nullptr;
  std::map<std::string, Cached, std::less<>> cache_;
};

// The `db` field of `BackupState`: a connection behind a mutual-exclusion lock.
class LockedConnection {
 public:
  explicit LockedConnection(Connection connection) : connection_(std::move(connection)) {}

  class Guard {
   public:
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }
    ~Guard();
    Guard(Guard&&) noexcept = default;

   private:
    friend class LockedConnection;
    Guard(std::unique_lock<std::mutex> lock, Connection* connection)
        : lock_(std::move(lock)),
          connection_(connection),
          exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
    int exceptions_;  // in flight when the lock was taken: more at release means unwinding
  };

  // Takes the lock. A lock that cannot be taken fails with "db mutex poisoned: {}".
  std::expected<Guard, std::string> lock();

 private:
  std::mutex mutex_;
  Connection connection_;
};

}  // namespace qvn::backup

// store.h: `BackupState`, the one way into backup.db, and the start of the backup engine.
//
// The main instance is made by the setup step (`init_backup_state`) and lives until the process
// ends; every backup command uses its connection under the `db` lock. Each folder watcher gets an
// instance of its own (own connection, copy of `config_path`, empty registry) shared with its
// thread. Item statuses are the lower-case words of `ItemStatus`; the rows' timestamps come from
// the state's `Env` (see env.h). The `db` lock and the registry lock are never held together.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backup/db.h"
#include "backup/env.h"

namespace qvn::backup {

namespace item_status {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view uploading = "uploading";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view error = "error";
}  // namespace item_status

inline constexpr std::string_view kDatabaseFile = "backup.db";
inline constexpr std::string_view kConfigFile = "backup-config.json";

class DirectoryWatcher;  // watch.h

// Watched-folder id -> that folder's directory watcher, behind a lock of its own. Dropping an
// entry stops its watcher. Methods may be called from any thread.
class WatcherRegistry {
 public:
  WatcherRegistry();
  ~WatcherRegistry();
  WatcherRegistry(const WatcherRegistry&) = delete;
  WatcherRegistry& operator=(const WatcherRegistry&) = delete;

  // Registers `watcher` under `id`; one registered there already is dropped (stopped). Failure:
  // "registry mutex: {}", and `watcher` is dropped.
  std::expected<void, std::string> insert(std::int64_t id,
                                          std::unique_ptr<DirectoryWatcher> watcher);
  // Drops the watcher of `id`, when there is one, with the lock held. Failure: "registry mutex:
  // {}".
  std::expected<void, std::string> remove(std::int64_t id);

  bool contains(std::int64_t id);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::unique_ptr<DirectoryWatcher>> watchers_;
};

struct BackupState {
  BackupState(Connection connection, std::filesystem::path config_path,
              std::shared_ptr<const Env> env = system_env());

  LockedConnection db;
  std::filesystem::path config_path;  // backup-config.json; backup.db lies beside it
  WatcherRegistry watchers;
  std::shared_ptr<const Env> env;  // clock and file system of the scanner and the commands
};

// The setup step's part of the engine, in order: create `app_data_dir` with its parents, for the
// user alone (an existing one is tightened to that; "create appdata dir: {}"), open backup.db
// there ("sqlite open: {}"), journal mode WAL ("pragma journal_mode: {}"), synchronous FULL
// ("pragma synchronous: {}"), the four schema statements ("migration failed ({}): {}"), and the
// return of items a previous run left "uploading" to "pending" ("requeue uploading items: {}").
// The caller adds "backup state init: ".
std::expected<std::unique_ptr<BackupState>, std::string> init_backup_state(
    const std::filesystem::path& app_data_dir, std::shared_ptr<const Env> env = system_env());

// Puts every item in "uploading" back to "pending", attempts unchanged: for when the page that
// claimed them went away (a reload, a navigation) and can never report their outcome. Failures:
// "db mutex poisoned: {}", "sqlite: {}".
std::expected<void, std::string> requeue_uploading(BackupState& state);

// The file a watcher opens its own connection to: "backup.db" in the folder of `config_path`.
std::string watcher_database_path(const std::filesystem::path& config_path);

}  // namespace qvn::backup

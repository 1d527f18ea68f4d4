#include "backup/store.h"

#include <system_error>

#include "backup/schema.h"
#include "base/files.h"

namespace qvn::backup {

BackupState::BackupState(Connection connection, std::filesystem::path config_path,
                         std::shared_ptr<const Env> env)
    : db(std::move(connection)), config_path(std::move(config_path)), env(std::move(env)) {}

namespace {

// Nothing can be uploading when the process starts or when the page that claimed the items has
// gone: they would otherwise never be handed out again. Their attempts stay as they are. A
// database opened read-only is left alone: nothing could be written to it anyway, and the next
// writable start requeues the items.
std::expected<void, std::string> requeue_uploading(Connection& db, const Env& env) {
  if (sqlite3_db_readonly(db.raw(), "main") == 1) return {};
  auto stmt =
      db.prepare("UPDATE backup_item SET status='pending', updated_at=?1 WHERE status='uploading'");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, now_timestamp(env)).run();
}

}  // namespace

std::expected<void, std::string> requeue_uploading(BackupState& state) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  if (auto r = requeue_uploading(**db, *state.env); !r)
    return std::unexpected("sqlite: " + r.error());
  return {};
}

std::expected<std::unique_ptr<BackupState>, std::string> init_backup_state(
    const std::filesystem::path& app_data_dir, std::shared_ptr<const Env> env) {
  // Private: backup.db lists the user's files, and the offline copies and the web view's storage
  // lie in here too.
  if (auto made = base::make_private_dir(app_data_dir); !made) {
    return std::unexpected("create appdata dir: " + made.error().message());
  }

  auto db = Connection::open((app_data_dir / kDatabaseFile).string());
  if (!db) return std::unexpected("sqlite open: " + db.error());
  // A result row of a pragma (the new journal mode) is ignored.
  if (auto r = db->exec("PRAGMA journal_mode = 'WAL'"); !r) {
    return std::unexpected("pragma journal_mode: " + r.error());
  }
  if (auto r = db->exec("PRAGMA synchronous = 'FULL'"); !r) {
    return std::unexpected("pragma synchronous: " + r.error());
  }
  for (std::string_view statement : kSchema) {
    if (auto r = db->exec(std::string(statement)); !r) {
      return std::unexpected("migration failed (" + std::string(statement) + "): " + r.error());
    }
  }
  if (auto r = requeue_uploading(*db, *env); !r) {
    return std::unexpected("requeue uploading items: " + r.error());
  }
  return std::make_unique<BackupState>(std::move(*db), app_data_dir / kConfigFile, std::move(env));
}

std::string watcher_database_path(const std::filesystem::path& config_path) {
  std::filesystem::path folder = config_path.parent_path();
  if (folder.empty()) return std::string(kDatabaseFile);
  return (folder / kDatabaseFile).string();
}

}  // namespace qvn::backup

#include "backup/store.h"

#include <system_error>

#include "backup/schema.h"

namespace qvn::backup {

BackupState::BackupState(Connection connection, std::filesystem::path config_path,
                         std::shared_ptr<const Env> env)
    : db(std::move(connection)), config_path(std::move(config_path)), env(std::move(env)) {}

namespace {

// Nothing can be uploading when the process starts: an item claimed by a page that went away
// would otherwise never be handed out again. Its attempts stay as they are. A database opened
// read-only is left alone: nothing could be written to it anyway, and the next writable start
// requeues the items.
std::expected<void, std::string> requeue_uploading(Connection& db, const Env& env) {
  if (sqlite3_db_readonly(db.raw(), "main") == 1) return {};
  auto stmt =
      db.prepare("UPDATE backup_item SET status='pending', updated_at=?1 WHERE status='uploading'");
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->bind(1, now_timestamp(env)).run();
}

}  // namespace

std::expected<std::unique_ptr<BackupState>, std::string> init_backup_state(
    const std::filesystem::path& app_data_dir, std::shared_ptr<const Env> env) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) return std::unexpected("create appdata dir: " + ec.message());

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

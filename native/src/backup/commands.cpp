/*
 * Keeps an upload queue in the SQLite tables watched_folder and backup_item and hands its items to
 * a caller that does the uploading. A folder is added, scanned and given a watcher;
 * backup_take_pending then moves items from "pending" to "uploading", backup_read_file_bytes
 * delivers their content, and backup_mark_done or backup_mark_error settles them. A failed item
 * returns to "pending" until its attempts run out and it becomes "error", from which
 * backup_retry_failed requeues it. The commands share `state.db`, whose lock is not recursive, so
 * code holding it must not call a helper or command that takes it again.
 */
#include "backup/commands.h"

#include <limits>

#include "backup/device_config.h"
#include "backup/watch.h"
#include "base/text.h"

namespace qvn::backup {

namespace {

// Returning the bare std::unexpected lets one helper serve every result type here, since it
// converts to any std::expected whose error is a string.
std::unexpected<std::string> sqlite_failure(const std::string& text) {
  return std::unexpected("sqlite: " + text);
}

// Runs one statement under the lock: `bind` binds its parameters. The lock is released on return.
template <typename Bind>
std::expected<void, std::string> run_locked(BackupState& state, std::string_view sql, Bind bind) {
  // `db` is declared before `stmt`, so it is destroyed after it: the statement is reset while the
  // lock is still held. The other functions that use a statement under the guard rely on the same
  // order.
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  auto stmt = (*db)->prepare(sql);
  if (!stmt) return sqlite_failure(stmt.error());
  // The result of binding is not checked here because Statement keeps the first bind failure and
  // its next step, made by run(), reports it.
  bind(*stmt);
  if (auto r = stmt->run(); !r) return sqlite_failure(r.error());
  return {};
}

// The text columns of the one row a query by id must yield.
std::expected<std::vector<std::string>, std::string> texts_by_id(BackupState& state,
                                                                 std::string_view sql,
                                                                 std::int64_t id) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  auto stmt = (*db)->prepare(sql);
  if (!stmt) return sqlite_failure(stmt.error());
  stmt->bind(1, id);
  // `step` has two layers: no value means SQLite failed, while a value of false means no row has
  // this id. Both become errors, so a caller may index the returned texts by the columns it
  // selected.
  auto row = stmt->step();
  if (!row) return sqlite_failure(row.error());
  if (!*row) return sqlite_failure(std::string(kNoRows));
  std::vector<std::string> texts;
  // Columns count from 0 although parameters count from 1. Each text is copied, because the view
  // column_text gives dies when the statement is reset; a NULL column becomes an empty string.
  for (int i = 0; i < stmt->column_count(); ++i) texts.emplace_back(stmt->column_text(i));
  return texts;
}

}  // namespace

std::expected<DeviceInfo, std::string> backup_device_info(BackupState& state) {
  auto config = load_or_init_config(state.config_path);
  if (!config) return std::unexpected(config.error());
  return DeviceInfo{config->device_id, config->device_name, config->paused};
}

// Stores the trimmed name, and the length limit applies to that: 120 characters between spaces
// pass, 121 are refused, and a name of only whitespace counts 0 and is refused too.
std::expected<void, std::string> backup_set_device_name(BackupState& state, std::string_view name) {
  std::string_view trimmed = base::trim_unicode(name);
  std::size_t length = base::count_chars(trimmed);
  if (length < 1 || length > DEVICE_NAME_MAX) {
    return std::unexpected(std::string("name must be 1..=120 chars"));
  }
  // The whole config is loaded and only the name replaced, so saving it keeps the device id and
  // the paused flag.
  auto config = load_or_init_config(state.config_path);
  if (!config) return std::unexpected(config.error());
  config->device_name = std::string(trimmed);
  return save_config(state.config_path, *config);
}

std::expected<std::vector<WatchedFolderRow>, std::string> backup_list_watched(BackupState& state) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  // The LEFT JOIN keeps a folder that has no items: its one joined row has a NULL status, which
  // falls to ELSE 0 in each sum. A folder with one "pending", one "uploading" and one "done" item
  // gives 2, 1, 0. The column order must match the indices read below.
  auto stmt = (*db)->prepare(
      "SELECT wf.id, wf.local_path, wf.vault_folder_id, wf.enabled, wf.added_at, "
      "COALESCE(SUM(CASE WHEN bi.status IN ('pending','uploading') THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN bi.status = 'done' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN bi.status = 'error' THEN 1 ELSE 0 END), 0) "
      "FROM watched_folder wf LEFT JOIN backup_item bi ON bi.watched_id = wf.id "
      "GROUP BY wf.id ORDER BY wf.added_at DESC");
  if (!stmt) return sqlite_failure(stmt.error());
  std::vector<WatchedFolderRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return sqlite_failure(row.error());
    if (!*row) break;
    rows.push_back(WatchedFolderRow{stmt->column_int64(0), std::string(stmt->column_text(1)),
                                    std::string(stmt->column_text(2)), stmt->column_int64(3) != 0,
                                    std::string(stmt->column_text(4)), stmt->column_int64(5),
                                    stmt->column_int64(6), stmt->column_int64(7)});
  }
  return rows;
}

std::expected<std::int64_t, std::string> backup_add_watched(BackupState& state,
                                                            std::string_view local_path,
                                                            std::string_view vault_folder_id,
                                                            const FolderPicked& picked) {
  // Trimming only decides whether the argument is blank; the path and the vault folder id are
  // stored exactly as given, surrounding spaces included.
  if (base::trim_unicode(local_path).empty())
    return std::unexpected(std::string("local_path required"));
  if (base::trim_unicode(vault_folder_id).empty()) {
    return std::unexpected(std::string("vault_folder_id required"));
  }
  // A folder that is not there, or cannot be listed, would be watched with nothing to back up
  // and healthy-looking counts: it is refused with the reason instead.
  {
    std::string root(local_path);
    auto listable = state.env->check_listable_folder(root);
    if (!listable) {
      const std::error_code& why = listable.error();
      if (why == std::errc::no_such_file_or_directory)
        return std::unexpected("folder not found: " + root);
      if (why == std::errc::not_a_directory) return std::unexpected("not a directory: " + root);
      return std::unexpected("cannot read folder " + root + ": " + why.message());
    }
  }
  std::string now = now_timestamp(*state.env);
  std::int64_t id = 0;
  {
    auto db = state.db.lock();
    if (!db) return std::unexpected(db.error());
    // `picked` runs while the database lock is held, so it must not call back into anything that
    // locks `state.db`, or the thread would wait for itself.
    if (!picked(local_path)) {
      auto known = (*db)->prepare("SELECT 1 FROM watched_folder WHERE local_path = ?1");
      if (!known) return sqlite_failure(known.error());
      known->bind(1, local_path);
      auto row = known->step();
      if (!row) return sqlite_failure(row.error());
      if (!*row) {
        return std::unexpected(
            std::string("local_path must be a folder picked in the folder dialog"));
      }
    }
    auto stmt = (*db)->prepare(
        "INSERT INTO watched_folder (local_path, vault_folder_id, enabled, added_at) "
        "VALUES (?1, ?2, 1, ?3)");
    if (!stmt) return sqlite_failure(stmt.error());
    stmt->bind(1, local_path).bind(2, vault_folder_id).bind(3, now);
    if (auto r = stmt->run(); !r) return sqlite_failure(r.error());
    // Read before the lock is released: the rowid belongs to the connection, and another holder's
    // insert would replace it.
    id = (*db)->last_insert_rowid();
  }
  std::string root(local_path);
  (void)scan_folder(state, id, root);  // the page learns the outcome from the folder's counts
  auto started = start_watcher(state, id, root);
  if (!started) return std::unexpected(started.error());
  return id;
}

// The row goes first and the watcher is stopped only once that worked, so a failed delete leaves a
// folder that is still listed and still watched. An unknown id matches no row and counts as
// success.
std::expected<void, std::string> backup_remove_watched(BackupState& state, std::int64_t id) {
  auto deleted = run_locked(state, "DELETE FROM watched_folder WHERE id = ?1",
                            [&](Statement& s) { s.bind(1, id); });
  if (!deleted) return deleted;
  (void)stop_watcher(state.watchers, id);
  return {};
}

// Disabling keeps the folder's items: they stay "pending" but backup_take_pending passes over them
// until the folder is enabled again. An unknown id changes nothing and still succeeds.
std::expected<void, std::string> backup_set_enabled(BackupState& state, std::int64_t id,
                                                    bool enabled) {
  auto updated =
      run_locked(state, "UPDATE watched_folder SET enabled = ?1 WHERE id = ?2",
                 [&](Statement& s) { s.bind(1, std::int64_t{enabled ? 1 : 0}).bind(2, id); });
  if (!updated) return updated;
  // Enabling starts no watcher: the folder waits for backup_scan_now or its next add.
  if (!enabled) (void)stop_watcher(state.watchers, id);
  return {};
}

std::expected<BackupStatus, std::string> backup_status(BackupState& state) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  // Without GROUP BY this yields exactly one row even for an empty table, where SUM is NULL;
  // COALESCE turns that into 0.
  auto stmt = (*db)->prepare(
      "SELECT COALESCE(SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'uploading' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'done' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'error' THEN 1 ELSE 0 END), 0) "
      "FROM backup_item");
  if (!stmt) return sqlite_failure(stmt.error());
  auto row = stmt->step();
  if (!row) return sqlite_failure(row.error());
  if (!*row) return sqlite_failure(std::string(kNoRows));
  BackupStatus status;
  status.pending = stmt->column_int64(0);
  status.in_flight = stmt->column_int64(1);
  status.done = stmt->column_int64(2);
  status.error = stmt->column_int64(3);
  return status;
}

// Puts every "error" item back in the queue and returns how many there were. Attempts restart at
// 0, so each gets the full MAX_UPLOAD_ATTEMPTS again.
std::expected<std::int64_t, std::string> backup_retry_failed(BackupState& state) {
  std::string now = now_timestamp(*state.env);
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  auto stmt = (*db)->prepare(
      "UPDATE backup_item SET status='pending', attempts=0, last_error=NULL, updated_at=?1 "
      "WHERE status='error'");
  if (!stmt) return sqlite_failure(stmt.error());
  stmt->bind(1, now);
  if (auto r = stmt->run(); !r) return sqlite_failure(r.error());
  // The count is kept per connection, so it is read before the guard lets another holder run a
  // statement.
  return (*db)->changes();
}

// The id must belong to a watched folder, otherwise the lookup fails with the no-rows text. The
// query selects one column, which is why front() is the path. The enabled flag is not consulted
// here.
std::expected<ScanReport, std::string> backup_scan_now(BackupState& state, std::int64_t id) {
  auto root = texts_by_id(state, "SELECT local_path FROM watched_folder WHERE id=?1", id);
  if (!root) return std::unexpected(root.error());
  return scan_folder(state, id, root->front());
}

std::expected<std::vector<PendingItem>, std::string> backup_take_pending(
    BackupState& state, std::optional<std::int64_t> limit) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  // Items are collected in full before any is claimed: the inner block ends the SELECT, so it is
  // no longer reading backup_item when the updates below change the status it filters on.
  std::vector<PendingItem> items;
  {
    auto stmt = (*db)->prepare(
        "SELECT bi.id, bi.watched_id, bi.local_path, bi.relative_path, wf.vault_folder_id, "
        "bi.file_size, bi.content_hash, bi.attempts "
        "FROM backup_item bi JOIN watched_folder wf ON wf.id = bi.watched_id "
        "WHERE bi.status = 'pending' AND wf.enabled = 1 "
        "ORDER BY bi.updated_at ASC LIMIT ?1");
    if (!stmt) return sqlite_failure(stmt.error());
    stmt->bind(1, limit.value_or(DEFAULT_TAKE_LIMIT));
    for (;;) {
      auto row = stmt->step();
      if (!row) return sqlite_failure(row.error());
      if (!*row) break;
      items.push_back(PendingItem{
          stmt->column_int64(0), stmt->column_int64(1), std::string(stmt->column_text(2)),
          std::string(stmt->column_text(3)), std::string(stmt->column_text(4)),
          stmt->column_int64(5), base::to_hex(stmt->column_blob(6)), stmt->column_int64(7)});
    }
  }
  // Select and claims run under one hold of the lock, so a second call through `state.db` cannot
  // pick the same items in between. The claim leaves attempts alone; only backup_mark_error raises
  // it.
  for (const PendingItem& item : items) {
    auto claim =
        (*db)->prepare("UPDATE backup_item SET status='uploading', updated_at=?1 WHERE id=?2");
    if (!claim) return sqlite_failure(claim.error());
    claim->bind(1, now_timestamp(*state.env)).bind(2, item.id);
    if (auto r = claim->run(); !r) return sqlite_failure(r.error());
  }
  return items;
}

// An outcome counts only for an item still "uploading": a rescan that found new content while
// the old one was on its way has put the item back to "pending", and that must win, or the new
// content would never be uploaded.
std::expected<void, std::string> backup_mark_done(BackupState& state, std::int64_t id,
                                                  std::string_view remote_file_id) {
  std::string now = now_timestamp(*state.env);
  return run_locked(state,
                    "UPDATE backup_item SET status='done', remote_file_id=?1, last_error=NULL, "
                    "updated_at=?2 WHERE id=?3 AND status='uploading'",
                    [&](Statement& s) { s.bind(1, remote_file_id).bind(2, now).bind(3, id); });
}

// Unlike backup_mark_done, which silently accepts an unknown id, this reads the row first and
// fails with the no-rows text when there is none.
std::expected<void, std::string> backup_mark_error(BackupState& state, std::int64_t id,
                                                   std::string_view error) {
  auto db = state.db.lock();
  if (!db) return std::unexpected(db.error());
  std::int64_t attempts = 0;
  {
    auto stmt = (*db)->prepare("SELECT attempts, status FROM backup_item WHERE id=?1");
    if (!stmt) return sqlite_failure(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return sqlite_failure(row.error());
    if (!*row) return sqlite_failure(std::string(kNoRows));
    if (stmt->column_text(1) != item_status::uploading) return {};  // see backup_mark_done
    attempts = stmt->column_int64(0);
  }
  std::int64_t n = 0;
  // With a limit of 10, an item at 8 attempts gets n = 9 and returns to "pending", while one at 9
  // gets n = 10 and becomes "error". A count too large to raise also ends in "error".
  bool overflow = __builtin_add_overflow(attempts, 1, &n);
  std::string_view status =
      !overflow && n < MAX_UPLOAD_ATTEMPTS ? item_status::pending : item_status::error;
  std::string now = now_timestamp(*state.env);
  // The status is tested again because a watcher's thread writes through its own connection, which
  // this lock does not hold back; a change made since the SELECT then wins.
  auto stmt = (*db)->prepare(
      "UPDATE backup_item SET status=?1, attempts=attempts+1, last_error=?2, updated_at=?3 "
      "WHERE id=?4 AND status='uploading'");
  if (!stmt) return sqlite_failure(stmt.error());
  stmt->bind(1, status).bind(2, error).bind(3, now).bind(4, id);
  if (auto r = stmt->run(); !r) return sqlite_failure(r.error());
  return {};
}

std::expected<void, std::string> backup_read_file_bytes(BackupState& state, std::int64_t id,
                                                        ByteSink& sink) {
  auto found = texts_by_id(state,
                           "SELECT bi.local_path, wf.local_path, bi.relative_path FROM backup_item "
                           "bi JOIN watched_folder wf ON wf.id = bi.watched_id WHERE bi.id=?1",
                           id);
  if (!found) return std::unexpected(found.error());
  // `path` only names the file in error texts; the file itself is opened from `root` and
  // `relative`.
  const std::string& path = (*found)[0];
  const std::string& root = (*found)[1];
  const std::string& relative = (*found)[2];
  // Opened by its place below the folder's root, never through a link: a file swapped for a link
  // after the scan would otherwise hand the page whatever the link points to.
  auto file = state.env->open_read_beneath(root, relative);
  if (!file) {
    const std::error_code& ec = file.error();
    // A file that is gone, or whose parent is no longer a directory, is reported with "stat";
    // other failures to open it say "read".
    bool missing = ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    return std::unexpected((missing ? "stat " : "read ") + path + ": " + ec.message());
  }
  std::uint64_t size = (*file)->size();
  // Checked before reserve, so an oversized file costs no allocation in the sink.
  if (size > IPC_READ_LIMIT) {
    return std::unexpected("file too large for IPC read (" + std::to_string(size) + "B > " +
                           std::to_string(IPC_READ_LIMIT) +
                           "B); multipart path deferred to milestone #6");
  }
  sink.reserve(size);
  std::vector<std::uint8_t> buffer(HASH_CHUNK_SIZE);
  for (;;) {
    auto n = (*file)->read(buffer);
    if (!n) return std::unexpected("read " + path + ": " + n.error().message());
    if (*n == 0) return {};
    // The buffer is reused for the next read, so a sink must copy or consume the bytes before
    // append returns. Only the first *n bytes are from this read.
    sink.append(std::span(buffer).first(*n));
  }
}

std::expected<std::string, std::string> backup_read_file_bytes(BackupState& state,
                                                               std::int64_t id) {
  struct Collect final : ByteSink {
    std::string bytes;
    void reserve(std::uint64_t size) override { bytes.reserve(size); }
    void append(std::span<const std::uint8_t> b) override {
      bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
  } collect;
  // On failure the partly filled string is dropped with `collect`, so the caller gets either the
  // whole content or an error.
  if (auto r = backup_read_file_bytes(state, id, collect); !r) return std::unexpected(r.error());
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the whole content would be copied.
  return std::move(collect.bytes);
}

}  // namespace qvn::backup

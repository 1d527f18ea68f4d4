// schema.h: the whole schema of backup.db, four statements run in this order on every start.
//
// There is no version table: every statement is "IF NOT EXISTS", so a start on an existing file
// changes nothing. The texts are kept exactly as they stand because a failure quotes the failing
// statement whole.
#pragma once

#include <array>
#include <string_view>

namespace qvn::backup {

inline constexpr std::string_view kCreateWatchedFolder =
    "CREATE TABLE IF NOT EXISTS watched_folder (\n"
    "        id              INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        local_path      TEXT NOT NULL UNIQUE,\n"
    "        vault_folder_id TEXT NOT NULL,\n"
    "        enabled         INTEGER NOT NULL DEFAULT 1,\n"
    "        added_at        TEXT NOT NULL\n"
    "    )";

inline constexpr std::string_view kCreateBackupItem =
    "CREATE TABLE IF NOT EXISTS backup_item (\n"
    "        id              INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        watched_id      INTEGER NOT NULL REFERENCES watched_folder(id) ON DELETE CASCADE,\n"
    "        local_path      TEXT NOT NULL,\n"
    "        relative_path   TEXT NOT NULL,\n"
    "        content_hash    BLOB NOT NULL,\n"
    "        file_size       INTEGER NOT NULL,\n"
    "        mtime_ns        INTEGER NOT NULL,\n"
    "        remote_file_id  TEXT,\n"
    "        status          TEXT NOT NULL,\n"
    "        last_error      TEXT,\n"
    "        attempts        INTEGER NOT NULL DEFAULT 0,\n"
    "        updated_at      TEXT NOT NULL,\n"
    "        UNIQUE(watched_id, relative_path)\n"
    "    )";

inline constexpr std::string_view kCreateStatusIndex =
    "CREATE INDEX IF NOT EXISTS ix_backup_item_status  ON backup_item(status)";

inline constexpr std::string_view kCreateWatchedIndex =
    "CREATE INDEX IF NOT EXISTS ix_backup_item_watched ON backup_item(watched_id)";

inline constexpr std::array<std::string_view, 4> kSchema = {
    kCreateWatchedFolder, kCreateBackupItem, kCreateStatusIndex, kCreateWatchedIndex};

}  // namespace qvn::backup

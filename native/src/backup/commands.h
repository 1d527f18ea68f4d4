// commands.h: the 13 backup commands, as plain functions over the main `BackupState`.
//
// The dispatcher (lib/dispatch) decodes the page's arguments, calls one of these on the main
// thread and encodes the result; a failure is the system's own text ("sqlite: {}", "db mutex
// poisoned: {}", the fixed argument texts, ...). Each command holds the `db` lock only for its
// database work and releases it before it scans a folder, reads a file or touches the watcher
// registry. Nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/scan.h"
#include "backup/store.h"

namespace qvn::backup {

inline constexpr std::int64_t DEFAULT_TAKE_LIMIT = 4;
inline constexpr std::int64_t MAX_UPLOAD_ATTEMPTS = 10;
inline constexpr std::uint64_t IPC_READ_LIMIT = 209715200;  // 200 MiB; exactly this is still read
inline constexpr std::size_t DEVICE_NAME_MAX = 120;         // characters, after trimming

struct DeviceInfo {
  std::string device_id;
  std::string device_name;
  bool paused = false;
};

struct WatchedFolderRow {
  std::int64_t id = 0;
  std::string local_path;
  std::string vault_folder_id;
  bool enabled = false;
  std::string added_at;
  std::int64_t queued = 0;  // "pending" or "uploading"
  std::int64_t done = 0;
  std::int64_t error = 0;
};

struct BackupStatus {
  bool online = true;
  bool paused = false;
  std::int64_t in_flight = 0;  // "uploading"
  std::int64_t pending = 0;
  std::int64_t done = 0;
  std::int64_t error = 0;
};

struct PendingItem {
  std::int64_t id = 0;
  std::int64_t watched_id = 0;
  std::string local_path;
  std::string relative_path;
  std::string vault_folder_id;
  std::int64_t file_size = 0;
  std::string content_hash_hex;
  std::int64_t attempts = 0;  // before the claim
};

// Where backup_read_file_bytes puts a file's content: `reserve` once with the size the file had
// when it was looked at, then `append` in pieces until the end of the file.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void reserve(std::uint64_t size) = 0;
  virtual void append(std::span<const std::uint8_t> bytes) = 0;
};

std::expected<DeviceInfo, std::string> backup_device_info(BackupState& state);
std::expected<void, std::string> backup_set_device_name(BackupState& state, std::string_view name);
std::expected<std::vector<WatchedFolderRow>, std::string> backup_list_watched(BackupState& state);
// Whether the user chose `local_path` as a folder to back up during this run (the caller knows
// the folder dialog; the engine does not).
using FolderPicked = std::function<bool(std::string_view local_path)>;

// Everything below a watched folder is handed to the page, so `local_path` must be a folder the
// user picked (`picked`) or one already watched (which then fails on the UNIQUE constraint, as a
// second add does). Others: "local_path must be a folder picked in the folder dialog". A NUL in it
// gets no watcher: the OS would watch the part before the NUL.
std::expected<std::int64_t, std::string> backup_add_watched(BackupState& state,
                                                            std::string_view local_path,
                                                            std::string_view vault_folder_id,
                                                            const FolderPicked& picked);
std::expected<void, std::string> backup_remove_watched(BackupState& state, std::int64_t id);
std::expected<void, std::string> backup_set_enabled(BackupState& state, std::int64_t id,
                                                    bool enabled);
std::expected<BackupStatus, std::string> backup_status(BackupState& state);
std::expected<std::int64_t, std::string> backup_retry_failed(BackupState& state);
std::expected<ScanReport, std::string> backup_scan_now(BackupState& state, std::int64_t id);
// `limit`: nothing means DEFAULT_TAKE_LIMIT; negative means no limit, 0 none (SQLite's LIMIT).
std::expected<std::vector<PendingItem>, std::string> backup_take_pending(
    BackupState& state, std::optional<std::int64_t> limit);
// backup_mark_done and backup_mark_error change an item only while it is "uploading": an outcome
// that arrives after a rescan put the item back to "pending" (its content changed meanwhile) or
// after the claim was released is answered with null and changes nothing.
std::expected<void, std::string> backup_mark_done(BackupState& state, std::int64_t id,
                                                  std::string_view remote_file_id);
std::expected<void, std::string> backup_mark_error(BackupState& state, std::int64_t id,
                                                   std::string_view error);
// Streams the item's file into `sink`, opened below its folder's root without following links
// ("read {}: Is a symbolic link"). After a failure the sink may hold part of the file.
std::expected<void, std::string> backup_read_file_bytes(BackupState& state, std::int64_t id,
                                                        ByteSink& sink);
// The same, collected into one byte string.
std::expected<std::string, std::string> backup_read_file_bytes(BackupState& state, std::int64_t id);

}  // namespace qvn::backup

// scan.h: the folder scanner: finds new and changed files below a watched folder and queues them.
//
// A scan walks the folder depth first, skips names beginning with "." (and everything below such
// a folder) and symbolic links, and hashes every file with SHA-256 in reads of 1 MiB unless its
// row is "done" with the same modification time. It writes one `backup_item` row per new file or
// changed content and never deletes rows. Paths are stored as the bytes the OS gives (SQLite does
// not check the encoding of TEXT); they are made well-formed only where they cross to the page as
// JSON text. It runs on the caller's thread (main thread for the commands, a watcher's thread
// otherwise) and takes the state's `db` lock twice per file, for the lookup and the write; never
// while it lists folders, opens, reads or hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "backup/store.h"

namespace qvn::backup {

inline constexpr std::size_t HASH_CHUNK_SIZE = 1048576;

struct ScanReport {
  std::uint64_t new_items = 0;      // rows inserted
  std::uint64_t changed_items = 0;  // digest differed from the stored one
  std::uint64_t skipped = 0;        // unchanged: not hashed, or hashed to the same digest
  std::uint64_t errors = 0;         // files that failed, folders that could not be listed

  bool operator==(const ScanReport&) const = default;
};

enum class ScanOutcome { new_item, changed, skipped };

// Scans the folder `root` of watched folder `id`. Fails only with "not a directory: {}" (links
// followed); everything else is counted in the report.
std::expected<ScanReport, std::string> scan_folder(BackupState& state, std::int64_t id,
                                                   const std::string& root);

// Walks `folder` (the root or a folder below it) and adds to `report`; never fails.
void walk_folder(const std::string& root, const std::string& folder, BackupState& state,
                 std::int64_t id, ScanReport& report);

// Scans one file below `root`. Failures: "strip_prefix: {}", "metadata: {}", "open: {}",
// "read: {}", "db mutex poisoned: {}", "sqlite: {}".
std::expected<ScanOutcome, std::string> scan_file(BackupState& state, std::int64_t id,
                                                  const std::string& root, const std::string& path);

}  // namespace qvn::backup

/*
 * Brings the backup_item rows of one watched folder up to date with the files on disk. For each
 * file the stored size and modification time are compared first, and only a difference or a
 * missing row leads to reading and hashing the content. The hash then decides between a new row, a
 * row queued again and a mere time update. The database is held for the lookup and again for the
 * write, but not during hashing. Rows of files that have disappeared are not touched here.
 */
#include "backup/scan.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "backup/paths.h"

namespace qvn::backup {

namespace {

using Digest = std::array<std::uint8_t, 32>;

// Owns one OpenSSL digest context for the whole scan; copying is deleted because both copies would
// free it.
struct DigestCtx {
  DigestCtx() : ctx(EVP_MD_CTX_new()) {}
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
  DigestCtx(const DigestCtx&) = delete;
  EVP_MD_CTX* ctx;
};

// One scan: the state it writes through, and the read buffer and digest context its files share.
class Scanner {
 public:
  Scanner(BackupState& state, std::int64_t id, const std::string& root)
      : state_(state), id_(id), root_(root), buffer_(HASH_CHUNK_SIZE) {}

  // `folder` is the path to list; `relative` its relative-path text ("" for the root).
  void walk(const std::string& folder, const std::string& relative, ScanReport& report) {
    // A folder that cannot be listed counts as one error and ends only its own branch; the caller
    // goes on with the next entry.
    auto entries = state_.env->list_dir(folder);
    if (!entries) {
      ++report.errors;
      return;
    }
    for (const DirEntry& entry : *entries) {
      // Applies to folders too, so everything below a hidden folder is left out.
      if (entry.name.starts_with('.')) continue;
      // Following links could lead out of the root or round in a circle.
      if (entry.type == EntryType::symlink) continue;
      std::string path = join_path(folder, entry.name);
      // Names are kept as the bytes they are: text repair here would give two files that differ
      // only in ill-formed bytes one relative path, and a path that names no file to read.
      std::string rel = relative.empty() ? entry.name : relative + "/" + entry.name;
      if (entry.type == EntryType::directory) {
        walk(path, rel, report);
        continue;
      }
      // A failure stays with its file: it is counted and the walk continues. Pipes, sockets and
      // devices also get this far; lacking a matching row, they are refused by open_read and count
      // as errors.
      auto outcome = file(path, rel);
      if (!outcome) {
        ++report.errors;
      } else if (*outcome == ScanOutcome::new_item) {
        ++report.new_items;
      } else if (*outcome == ScanOutcome::changed) {
        ++report.changed_items;
      } else {
        ++report.skipped;
      }
    }
  }

  // One file at `path`, whose relative-path text is `rel`.
  std::expected<ScanOutcome, std::string> file(const std::string& path, const std::string& rel) {
    // Taken before the content is read. If the file is modified during hashing, the stored time is
    // then the older one, and the next scan sees a difference and reads it again.
    auto info = state_.env->stat(path);
    if (!info) return std::unexpected("metadata: " + info.error().message());

    struct Row {
      std::vector<std::uint8_t> hash;
      std::int64_t size;
      std::int64_t mtime_ns;
    };
    // Stays empty when the file has no row yet, which later selects the insert. The values are
    // copied out because the statement ends with the block below.
    std::optional<Row> row;
    {
      // The inner block gives the database back before hashing, which may take long for a large
      // file, so other users need not wait for it.
      auto db = state_.db.lock();
      if (!db) return std::unexpected(db.error());
      auto stmt = (*db)->prepare(
          "SELECT content_hash, file_size, mtime_ns FROM backup_item "
          "WHERE watched_id=?1 AND relative_path=?2");
      if (!stmt) return std::unexpected("sqlite: " + stmt.error());
      stmt->bind(1, id_).bind(2, rel);
      auto found = stmt->step();
      if (!found) return std::unexpected("sqlite: " + found.error());
      if (*found) {
        auto hash = stmt->column_blob(0);
        row = Row{{hash.begin(), hash.end()}, stmt->column_int64(1), stmt->column_int64(2)};
      }
    }
    // Same size and modification time: taken as unchanged whatever the row's status, so a change
    // elsewhere in a folder whose first backup is still running does not re-read every file
    // that waits for its upload.
    if (row && row->size == static_cast<std::int64_t>(info->size) &&
        row->mtime_ns == info->mtime_ns) {
      return ScanOutcome::skipped;
    }

    // Reached for a file without a row or with a different size or time. A failure returns before
    // any write, so an existing row keeps its old values and the next scan tries again.
    auto digest = hash_file(path);
    if (!digest) return std::unexpected(digest.error());
    std::string now = now_timestamp(*state_.env);

    auto db = state_.db.lock();
    if (!db) return std::unexpected(db.error());
    auto size = static_cast<std::int64_t>(info->size);
    if (!row) {
      auto stmt = (*db)->prepare(
          "INSERT INTO backup_item (watched_id, local_path, relative_path, content_hash, "
          "file_size, mtime_ns, status, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7)");
      if (!stmt) return std::unexpected("sqlite: " + stmt.error());
      stmt->bind(1, id_).bind(2, path).bind(3, rel).bind_blob(4, *digest);
      stmt->bind(5, size).bind(6, info->mtime_ns).bind(7, now);
      if (auto r = stmt->run(); !r) return std::unexpected("sqlite: " + r.error());
      return ScanOutcome::new_item;
    }
    // New content makes earlier upload results meaningless, so the attempts, the last error and
    // the remote identifier are cleared along with the return to 'pending'.
    if (!std::ranges::equal(row->hash, *digest)) {
      auto stmt = (*db)->prepare(
          "UPDATE backup_item SET content_hash=?1, file_size=?2, mtime_ns=?3, status='pending', "
          "attempts=0, last_error=NULL, remote_file_id=NULL, updated_at=?4 "
          "WHERE watched_id=?5 AND relative_path=?6");
      if (!stmt) return std::unexpected("sqlite: " + stmt.error());
      stmt->bind_blob(1, *digest).bind(2, size).bind(3, info->mtime_ns).bind(4, now);
      stmt->bind(5, id_).bind(6, rel);
      if (auto r = stmt->run(); !r) return std::unexpected("sqlite: " + r.error());
      return ScanOutcome::changed;
    }
    // Same content under a new time, as after a plain touch. Storing the time lets the next scan
    // skip the file without reading it; the status stays, so a finished upload is not repeated.
    auto stmt = (*db)->prepare(
        "UPDATE backup_item SET mtime_ns=?1, updated_at=?2 "
        "WHERE watched_id=?3 AND relative_path=?4");
    if (!stmt) return std::unexpected("sqlite: " + stmt.error());
    stmt->bind(1, info->mtime_ns).bind(2, now).bind(3, id_).bind(4, rel);
    if (auto r = stmt->run(); !r) return std::unexpected("sqlite: " + r.error());
    return ScanOutcome::skipped;
  }

  const std::string& root() const { return root_; }

 private:
  std::expected<Digest, std::string> hash_file(const std::string& path) {
    auto opened = state_.env->open_read(path);
    if (!opened) return std::unexpected("open: " + opened.error().message());
    ReadableFile& in = **opened;
    // Starts the shared context afresh, dropping whatever an earlier file left in it, even one
    // whose reading broke off.
    if (EVP_DigestInit_ex(digest_.ctx, EVP_sha256(), nullptr) != 1) {
      return std::unexpected(std::string("read: SHA-256 unavailable"));
    }
    // The content passes through the buffer piece by piece, so memory use does not depend on the
    // file's size.
    for (;;) {
      auto n = in.read(buffer_);
      if (!n) return std::unexpected("read: " + n.error().message());
      if (*n == 0) break;
      EVP_DigestUpdate(digest_.ctx, buffer_.data(), *n);
    }
    Digest out;
    unsigned int length = 0;
    // SHA-256 yields 32 bytes, exactly the size of `Digest`.
    EVP_DigestFinal_ex(digest_.ctx, out.data(), &length);
    return out;
  }

  BackupState& state_;
  std::int64_t id_;
  std::string root_;
  std::vector<std::uint8_t> buffer_;
  DigestCtx digest_;
};

}  // namespace

std::expected<ScanReport, std::string> scan_folder(BackupState& state, std::int64_t id,
                                                   const std::string& root) {
  // Checked up front so that a missing root is reported as a failure; the walk alone would return
  // a report with one error. A link to a folder is accepted, because stat follows it.
  auto info = state.env->stat(root);
  if (!info || !info->is_directory) return std::unexpected("not a directory: " + root);
  ScanReport report;
  walk_folder(root, root, state, id, report);
  return report;
}

void walk_folder(const std::string& root, const std::string& folder, BackupState& state,
                 std::int64_t id, ScanReport& report) {
  // With root "/d" and folder "/d/a", the walk starts at "a" and stores "a/x.txt" for a file
  // there, the same key a scan from the root would use.
  auto relative = strip_root(root, folder);
  if (!relative) {
    ++report.errors;  // a folder outside the root has no relative paths to give its files
    return;
  }
  Scanner scanner(state, id, root);
  scanner.walk(folder, *relative, report);
}

std::expected<ScanOutcome, std::string> scan_file(BackupState& state, std::int64_t id,
                                                  const std::string& root,
                                                  const std::string& path) {
  // Handles one path directly, without the walk's filters for hidden names and links; which files
  // to pass is the caller's decision.
  auto relative = strip_root(root, path);
  if (!relative) return std::unexpected("strip_prefix: prefix not found");
  Scanner scanner(state, id, root);
  return scanner.file(path, *relative);
}

}  // namespace qvn::backup

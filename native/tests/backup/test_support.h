// test_support.h: real temporary folders, real faults and a controllable `Env` for the backup,
// offline and dispatcher tests.
//
// The tests run on real files and a real backup.db. Faults come from the OS where it can make
// them: `EnforcePermissions` drops this thread's power to bypass file modes (tests often run as
// root), so a mode of 0 really makes a file unreadable; `FileSizeLimit` makes writes past a size
// fail with EFBIG. What the OS cannot do on demand (a read that breaks half-way) `TestEnv`
// injects through the backup engine's `Env` seam, which also fixes the clock.
#pragma once

#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "backup/commands.h"
#include "backup/env.h"
#include "backup/store.h"

namespace qvn::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvn-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Modes set by a test must not keep the clean-up out.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// While alive, this thread (and threads it starts) is held to file modes even as root.
class EnforcePermissions {
 public:
  EnforcePermissions() {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~EnforcePermissions() { ::syscall(SYS_capset, &header_, saved_); }
  EnforcePermissions(const EnforcePermissions&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

// While alive, a write that would make a file larger than `bytes` fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// The real file system with a settable clock and injected faults. Safe across threads.
class TestEnv final : public backup::Env {
 public:
  std::int64_t unix_seconds() const override {
    std::lock_guard lock(mutex_);
    return seconds_ >= 0 ? seconds_ : Env::unix_seconds();
  }
  void set_time(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    seconds_ = seconds;
  }

  std::expected<backup::FileInfo, std::error_code> stat(const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      ++stats_[path];
    }
    return Env::stat(path);
  }
  // How often the metadata of `path` was asked for: for a root, every scan attempt.
  int stats(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = stats_.find(path);
    return it == stats_.end() ? 0 : it->second;
  }

  std::expected<std::vector<backup::DirEntry>, std::error_code> list_dir(
      const std::string& path) const override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      ++listings_[path];
      hook = on_list_;
    }
    if (hook) hook(path);
    return Env::list_dir(path);
  }
  std::expected<void, std::error_code> check_listable_folder(
      const std::string& path) const override {
    {
      std::lock_guard lock(mutex_);
      if (auto it = list_faults_.find(path); it != list_faults_.end()) {
        return std::unexpected(std::error_code(it->second, std::generic_category()));
      }
    }
    return Env::check_listable_folder(path);
  }
  // Checking `path` as a folder fails with `err` (one the user may not read; the tests run as
  // root, who reads everything).
  void fail_list(const std::string& path, int err) {
    std::lock_guard lock(mutex_);
    list_faults_[path] = err;
  }

  std::expected<std::unique_ptr<backup::ReadableFile>, std::error_code> open_read(
      const std::string& path) const override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      if (auto it = open_faults_.find(path); it != open_faults_.end()) {
        return std::unexpected(std::error_code(it->second, std::generic_category()));
      }
      hook = on_open_;
    }
    if (hook) hook(path);
    return with_faults(path, Env::open_read(path));
  }

  // Faults are set by the joined path, root + "/" + relative.
  std::expected<std::unique_ptr<backup::ReadableFile>, std::error_code> open_read_beneath(
      const std::string& root, const std::string& relative) const override {
    const std::string path = root + "/" + relative;
    {
      std::lock_guard lock(mutex_);
      if (auto it = open_faults_.find(path); it != open_faults_.end()) {
        return std::unexpected(std::error_code(it->second, std::generic_category()));
      }
    }
    return with_faults(path, Env::open_read_beneath(root, relative));
  }

  // Opening `path` fails with `err`.
  void fail_open(const std::string& path, int err) {
    std::lock_guard lock(mutex_);
    open_faults_[path] = err;
  }
  // Reading `path` fails with `err` once `after` bytes have been read.
  void fail_read(const std::string& path, std::size_t after, int err) {
    std::lock_guard lock(mutex_);
    read_faults_[path] = {after, err};
  }
  // Runs before each open_read / list_dir (on the scanning thread).
  void on_open(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_open_ = std::move(hook);
  }
  void on_list(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_list_ = std::move(hook);
  }
  // How often `path` was listed: for the root, the number of scans.
  int listings(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = listings_.find(path);
    return it == listings_.end() ? 0 : it->second;
  }

 private:
  class FailingFile final : public backup::ReadableFile {
   public:
    FailingFile(std::unique_ptr<backup::ReadableFile> inner, std::size_t after, int err)
        : inner_(std::move(inner)), left_(after), err_(err) {}
    std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) override {
      if (left_ == 0) return std::unexpected(std::error_code(err_, std::generic_category()));
      auto n = inner_->read(buffer.first(std::min(buffer.size(), left_)));
      if (n) left_ -= *n;
      return n;
    }
    std::uint64_t size() const override { return inner_->size(); }

   private:
    std::unique_ptr<backup::ReadableFile> inner_;
    std::size_t left_;
    int err_;
  };

  std::expected<std::unique_ptr<backup::ReadableFile>, std::error_code> with_faults(
      const std::string& path,
      std::expected<std::unique_ptr<backup::ReadableFile>, std::error_code> file) const {
    if (!file) return file;
    std::lock_guard lock(mutex_);
    if (auto it = read_faults_.find(path); it != read_faults_.end()) {
      return std::make_unique<FailingFile>(std::move(*file), it->second.first, it->second.second);
    }
    return file;
  }

  mutable std::mutex mutex_;
  std::int64_t seconds_ = -1;
  std::map<std::string, int> open_faults_;
  std::map<std::string, int> list_faults_;
  std::map<std::string, std::pair<std::size_t, int>> read_faults_;
  std::function<void(const std::string&)> on_open_;
  std::function<void(const std::string&)> on_list_;
  mutable std::map<std::string, int> listings_;
  mutable std::map<std::string, int> stats_;
};

// Puts item `id` into "uploading", as a claim of backup_take_pending does, so that a test can
// report an outcome for it.
inline void claim(backup::BackupState& state, std::int64_t id) {
  auto db = state.db.lock();
  if (!db ||
      !(*db)->exec("UPDATE backup_item SET status='uploading' WHERE id=" + std::to_string(id)))
    std::abort();
}

// Every folder counts as picked in the folder dialog: for tests of what a watched folder does.
inline bool any_folder(std::string_view) { return true; }

// Polls `done` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A read-only look into a database file, separate from the connections under test.
class DbPeek {
 public:
  explicit DbPeek(const fs::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~DbPeek() { sqlite3_close_v2(db_); }
  DbPeek(const DbPeek&) = delete;

  std::int64_t integer(const std::string& sql) {
    std::int64_t v = -1;
    each(sql, [&](sqlite3_stmt* s) { v = sqlite3_column_int64(s, 0); });
    return v;
  }
  std::string text(const std::string& sql) {
    std::string v;
    each(sql, [&](sqlite3_stmt* s) {
      if (auto* t = sqlite3_column_text(s, 0)) v = reinterpret_cast<const char*>(t);
    });
    return v;
  }
  // Rows as "a|b|c" texts.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    each(sql, [&](sqlite3_stmt* s) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) row += '|';
        if (auto* t = sqlite3_column_text(s, i))
          row += reinterpret_cast<const char*>(t);
        else
          row += "NULL";
      }
      out.push_back(row);
    });
    return out;
  }

 private:
  void each(const std::string& sql, const std::function<void(sqlite3_stmt*)>& f) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    while (sqlite3_step(s) == SQLITE_ROW) f(s);
    sqlite3_finalize(s);
  }
  sqlite3* db_ = nullptr;
};

// Runs `sql` on a fresh read-write connection: the way a test sets up rows directly.
inline void db_exec(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw std::runtime_error(text);
}

}  // namespace qvn::test

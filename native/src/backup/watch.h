// watch.h: folder watchers: change notifications for a watched folder, then a rescan.
//
// A `DirectoryWatcher` is the platform half: an inotify instance with its own delivery thread
// that keeps a watch on every folder below the root (folders that appear are watched as they
// appear, removed or moved-away ones are dropped) and hands each notification to its handler.
// The watcher thread ("qvn-backup-watcher-{id}") receives them through an unbounded channel,
// waits until 500 ms pass without a new one, and rescans the whole folder on its own database
// connection. The registry in the main `BackupState` owns the `DirectoryWatcher`s; dropping one
// stops its notifications and closes its channel, and the thread then ends on its own after any
// scan it is running. Watchers are started only by backup_add_watched, never at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "backup/channel.h"
#include "backup/store.h"

namespace qvn::backup {

inline constexpr int WATCH_QUIET_MS = 500;

struct WatchEvent {
  enum class Kind { any, access, create, modify, remove, other };
  Kind kind = Kind::any;
  std::vector<std::string> paths;
};
struct WatchError {
  std::string text;
};
using WatchResult = std::variant<WatchEvent, WatchError>;

class DirectoryWatcher {
 public:
  using Handler = std::move_only_function<void(WatchResult)>;

  // Makes the inotify instance and starts its delivery thread. Failure: "watcher init: {}".
  static std::expected<std::unique_ptr<DirectoryWatcher>, std::string> create(Handler handler);
  // Stops the delivery thread, then drops the handler (which closes the channel it feeds).
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Watches `root` and every folder below it. Fails with "watch: {}" when the root cannot be
  // watched or the system's watch limit is reached; a sub-folder that cannot be read is left out.
  std::expected<void, std::string> watch_recursive(const std::string& root);

  std::size_t watch_count();  // folders watched now

 private:
  DirectoryWatcher(int inotify_fd, int stop_fd, Handler handler);
  void deliver();
  void handle_events(const char* buffer, std::size_t length);
  // Adds watches for `folder` and its sub-folders; the first failure of the folder itself is
  // returned, a watch limit reached below it as well.
  std::expected<void, std::error_code> add_tree(const std::string& folder);
  void remove_tree(const std::string& folder);

  int inotify_fd_;
  int stop_fd_;
  Handler handler_;
  std::string root_;
  std::mutex mutex_;  // guards the two maps: the delivery thread and watch_recursive share them
  std::unordered_map<int, std::string> path_of_;  // watch descriptor -> folder path
  std::thread delivery_;
};

// Everything a watcher thread owns.
struct WatchTask {
  std::shared_ptr<Channel<WatchResult>> receiver;
  std::string root;  // the folder row's local_path, as stored
  std::int64_t id;
  std::shared_ptr<BackupState> state;  // the watcher's own state, shared with the command
};

// The full thread name, "qvn-backup-watcher-{id}". Linux keeps at most 15 bytes of a thread's
// name, so the OS sees `watcher_os_thread_name(id)` ("qvn-watch-{id}", cut to 15 bytes), which
// keeps the id that tells watchers apart.
std::string watcher_thread_name(std::int64_t id);
std::string watcher_os_thread_name(std::int64_t id);

struct WatcherStart {
  bool started = false;
  std::string failure;  // why no watcher runs: dropped by the caller, kept for tests and logs
};

// Starts the watcher of folder `id` (steps: own connection, own state, channel, directory
// watcher, recursive watch, detached thread, registry). Only the connection's failure is an
// error ("sqlite open (watcher): {}"); any later failure leaves the folder without a watcher.
std::expected<WatcherStart, std::string> start_watcher(BackupState& main, std::int64_t id,
                                                       const std::string& root);

// Removes and drops the watcher of `id`, if any. Failure: "registry mutex: {}".
std::expected<void, std::string> stop_watcher(WatcherRegistry& registry, std::int64_t id);

// The body of a watcher thread; returns when the channel closes.
void watch_loop(WatchTask task);

// Adds the paths of `result` that lie within `root` to `pending` when it is a create, modify or
// remove event; drops anything else.
void collect_watch_event(const WatchResult& result, const std::string& root,
                         std::set<std::string>& pending);

// TEST_ only: while true, every delivery thread stops reading its inotify queue, so the kernel's
// queue fills up and overflows as it would under a flood of changes.
void TEST_pause_watch_delivery(bool paused);
// TEST_ only: replaces inotify_add_watch (nullptr restores it), to reach the system's watch
// limit without changing it.
using AddWatchFn = int (*)(int fd, const char* path, std::uint32_t mask);
void TEST_set_add_watch(AddWatchFn fn);

}  // namespace qvn::backup

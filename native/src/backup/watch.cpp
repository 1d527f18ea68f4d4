/*
 * Turns inotify notifications for a folder tree into rescans of the whole tree. A delivery thread
 * reads the kernel's queue, keeps the set of watches in step with folders that come and go, and
 * passes each change through a handler into a channel. A second, detached thread gathers a burst
 * from that channel and runs one scan for it. The delivery thread and the caller of
 * watch_recursive share the root and the descriptor map under one mutex, which is released before
 * the handler runs. Dropping a DirectoryWatcher joins the first thread, then closes the channel,
 * which ends the second.
 */
#include "backup/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "backup/paths.h"
#include "backup/scan.h"
#include "base/files.h"

namespace qvn::backup {

namespace {

// Creations, changes, removals and both halves of a rename, for the folder's entries and for
// the folder itself.
constexpr std::uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

std::atomic<bool> g_delivery_paused{false};
std::atomic<AddWatchFn> g_add_watch{nullptr};

// The hook is loaded once, so a reset to nullptr between the test and the call cannot lead to a
// call through null.
int add_watch(int fd, const char* path, std::uint32_t mask) {
  if (AddWatchFn fn = g_add_watch.load()) return fn(fd, path, mask);
  return ::inotify_add_watch(fd, path, mask);
}

// The sub-folders of `folder`, links left out (the scanner does not follow them either).
std::vector<std::string> sub_folders(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as having no sub-folders; the watch already set on it
  // stays.
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not fill in d_type. Only then is a stat needed, and AT_SYMLINK_NOFOLLOW
    // keeps a link to a folder out here too.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir =
          ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) out.push_back(join_path(folder, name));
  }
  ::closedir(dir);
  return out;
}

// The order of the tests decides when several bits are set: creation wins over modification, and
// modification over removal. IN_ISDIR plays no part, so a new folder (IN_CREATE | IN_ISDIR) is a
// create.
WatchEvent::Kind kind_of(std::uint32_t mask) {
  using Kind = WatchEvent::Kind;
  if (mask & (IN_CREATE | IN_MOVED_TO)) return Kind::create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return Kind::modify;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) return Kind::remove;
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) return Kind::access;
  return Kind::other;
}

// The main connection gets synchronous FULL from the setup step; a watcher's connection inherits
// only the build's default, which must then be raised on SQLite builds where it is lower.
void ensure_synchronous_full(Connection& connection) {
  std::int64_t level = 2;
  if (auto stmt = connection.prepare("PRAGMA synchronous"); stmt && stmt->step().value_or(false)) {
    level = stmt->column_int64(0);
  }
  if (level != 2) (void)connection.exec("PRAGMA synchronous = 'FULL'");
}

}  // namespace

// Takes effect at a thread's next pass: one already blocked in poll still delivers the batch that
// wakes it.
void TEST_pause_watch_delivery(bool paused) { g_delivery_paused = paused; }
void TEST_set_add_watch(AddWatchFn fn) { g_add_watch = fn; }

// ---- DirectoryWatcher ------------------------------------------------------------------------

std::expected<std::unique_ptr<DirectoryWatcher>, std::string> DirectoryWatcher::create(
    Handler handler) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected("watcher init: " + base::os_error_text(errno));
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected("watcher init: " + base::os_error_text(err));
  }
  // From here the object owns both descriptors. If the thread cannot be started, the destructor
  // finds nothing to join and just closes them. The thread may hold the raw pointer because the
  // destructor joins it before the members go.
  std::unique_ptr<DirectoryWatcher> watcher(new DirectoryWatcher(fd, stop, std::move(handler)));
  try {
    watcher->delivery_ = std::thread([w = watcher.get()] { w->deliver(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("watcher init: ") + e.what());
  }
  return watcher;
}

DirectoryWatcher::DirectoryWatcher(int inotify_fd, int stop_fd, Handler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {}

// Must not run on the delivery thread, which would then join itself; a handler therefore may not
// drop its own watcher.
DirectoryWatcher::~DirectoryWatcher() {
  if (delivery_.joinable()) {
    std::uint64_t one = 1;
    // This wakes a poll that waits without a timeout. deliver never reads the eventfd, so the
    // signal stays set until it is seen; losing the write to EINTR would leave the join waiting.
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    delivery_.join();
  }
  ::close(inotify_fd_);
  ::close(stop_fd_);
  // `handler_` goes last, with the members: its channel closes only after the final delivery.
}

std::expected<void, std::string> DirectoryWatcher::watch_recursive(const std::string& root) {
  // inotify would watch the part before the NUL, another folder; refused as the scanner does.
  if (base::has_nul(root)) return std::unexpected("watch: " + base::os_error_text(EINVAL));
  {
    // Set before the first watch exists, since handle_events may need the root as soon as
    // notifications can arrive.
    std::lock_guard lock(mutex_);
    root_ = root;
  }
  auto added = add_tree(root);
  if (!added) return std::unexpected("watch: " + added.error().message());
  return {};
}

std::size_t DirectoryWatcher::watch_count() {
  std::lock_guard lock(mutex_);
  return path_of_.size();
}

std::expected<void, std::error_code> DirectoryWatcher::add_tree(const std::string& folder) {
  std::vector<std::string> stack{folder};
  bool top = true;
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    // The root itself may be a link to a folder; below it, links are not followed.
    std::uint32_t mask = top ? kEventMask : kEventMask | IN_DONT_FOLLOW;
    // The watch comes before the listing of sub-folders: one created in between shows up in the
    // listing, as a notification, or both. In the other order it could be missed.
    int wd = add_watch(inotify_fd_, path.c_str(), mask);
    if (wd < 0) {
      int err = errno;
      // A folder that vanished or cannot be read below the top is simply not watched; the
      // system's watch limit is a failure, since changes below would go unseen.
      if (top || err == ENOSPC) return std::unexpected(base::os_error(err));
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // inotify returns the same descriptor for a folder it already watches, so adding a tree
      // again just refreshes the path.
      path_of_[wd] = path;
    }
    top = false;
    for (std::string& sub : sub_folders(path)) stack.push_back(std::move(sub));
  }
  return {};
}

// Watches follow the folder itself and not its path, so a folder moved away would go on reporting
// under its old name. The IN_IGNORED record each removal queues finds no entry later and is
// skipped.
void DirectoryWatcher::remove_tree(const std::string& folder) {
  std::lock_guard lock(mutex_);
  for (auto it = path_of_.begin(); it != path_of_.end();) {
    if (is_within(folder, it->second)) {
      ::inotify_rm_watch(inotify_fd_, it->first);
      it = path_of_.erase(it);
    } else {
      ++it;
    }
  }
}

void DirectoryWatcher::deliver() {
  // Aligned so that records can be read in place; read returns whole records only.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    bool paused = g_delivery_paused.load();
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    // While paused, only the stop descriptor is polled, in steps of 20 ms, so that both a stop and
    // the end of the pause are noticed.
    int ready = ::poll(fds, paused ? 1 : 2, paused ? 20 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      handler_(WatchError{"poll: " + base::os_error_text(errno)});
      return;
    }
    // Checked before the queue, so a stop wins over notifications still waiting.
    if (fds[0].revents) return;
    if (paused || !(fds[1].revents & POLLIN)) continue;
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      handler_(WatchError{"read: " + base::os_error_text(errno)});
      continue;
    }
    try {
      handle_events(buffer, static_cast<std::size_t>(n));
    } catch (const std::exception& e) {
      // Out of memory while building a notification: report it and keep watching.
      handler_(WatchError{e.what()});
    }
  }
}

void DirectoryWatcher::handle_events(const char* buffer, std::size_t length) {
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= length) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
    // len counts the name with its NUL padding: "a.txt" takes 16 bytes after the 16-byte header,
    // so the next record starts 32 bytes on.
    offset += sizeof(inotify_event) + ev->len;

    std::string root;
    {
      std::lock_guard lock(mutex_);
      root = root_;
    }
    // An overflow record carries descriptor -1, so it must be handled before the lookup below,
    // which would drop it.
    if (ev->mask & IN_Q_OVERFLOW) {
      // The kernel dropped notifications: some change went unseen, and folders made meanwhile
      // have no watch yet. Watch what is there now and let a full rescan find the rest.
      auto added = add_tree(root);
      if (!added) handler_(WatchError{"watch: " + added.error().message()});
      handler_(WatchEvent{WatchEvent::Kind::modify, {root}});
      continue;
    }

    std::string folder;
    {
      std::lock_guard lock(mutex_);
      auto it = path_of_.find(ev->wd);
      if (it == path_of_.end()) continue;  // a watch removed already
      // The last record of a watch. This is how deleted folders leave the map; moved ones go
      // through remove_tree.
      if (ev->mask & IN_IGNORED) {
        path_of_.erase(it);
        continue;
      }
      folder = it->second;
    }
    // A record about the watched folder itself has no name.
    std::string path = ev->len > 0 && ev->name[0] != '\0' ? join_path(folder, ev->name) : folder;

    if (ev->mask & IN_ISDIR) {
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
        // Sub-folders may have arrived with it or before its watch was set, hence the whole tree.
        // Files that landed early are found by the scan that the create event below leads to.
        auto added = add_tree(path);
        if (!added && added.error().value() == ENOSPC) {
          handler_(WatchError{"watch: " + added.error().message()});
        }
      }
      if (ev->mask & IN_MOVED_FROM) remove_tree(path);
    }
    // The root's parent is not watched for this purpose, so the root's own move shows up as
    // IN_MOVE_SELF instead of IN_MOVED_FROM.
    if ((ev->mask & IN_MOVE_SELF) && folder == root) remove_tree(root);  // the root went away

    handler_(WatchEvent{kind_of(ev->mask), {std::move(path)}});
  }
}

// ---- registry --------------------------------------------------------------------------------

WatcherRegistry::WatcherRegistry() = default;
// Defined here because store.h only declares DirectoryWatcher, and deleting one needs the full
// type.
WatcherRegistry::~WatcherRegistry() = default;

std::expected<void, std::string> WatcherRegistry::insert(
    std::int64_t id, std::unique_ptr<DirectoryWatcher> watcher) {
  std::unique_lock<std::mutex> lock;
  try {
    lock = std::unique_lock(mutex_);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("registry mutex: ") + e.what());
  }
  std::unique_ptr<DirectoryWatcher>& slot = watchers_[id];
  // For a new id the slot is null, and the swap leaves nothing to stop.
  std::swap(slot, watcher);
  watcher.reset();  // the one registered before, stopped with the lock held
  return {};
}

// Erasing joins the delivery thread, so the lock is held until a running handler returns; a
// handler must not call the registry. An unknown id is a success.
std::expected<void, std::string> WatcherRegistry::remove(std::int64_t id) {
  std::unique_lock<std::mutex> lock;
  try {
    lock = std::unique_lock(mutex_);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("registry mutex: ") + e.what());
  }
  watchers_.erase(id);
  return {};
}

bool WatcherRegistry::contains(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return watchers_.contains(id);
}

std::size_t WatcherRegistry::size() {
  std::lock_guard lock(mutex_);
  return watchers_.size();
}

// ---- the watcher thread ----------------------------------------------------------------------

std::string watcher_thread_name(std::int64_t id) {
  return "qvn-backup-watcher-" + std::to_string(id);
}

std::string watcher_os_thread_name(std::int64_t id) {
  // The prefix takes 10 bytes, leaving 5 for the id: 12345 fits whole, 123456 shows as
  // "qvn-watch-12345".
  return ("qvn-watch-" + std::to_string(id)).substr(0, 15);
}

// The paths only decide whether a burst deserves a scan; the scan itself covers the whole root.
void collect_watch_event(const WatchResult& result, const std::string& root,
                         std::set<std::string>& pending) {
  const auto* event = std::get_if<WatchEvent>(&result);
  if (!event) return;
  using Kind = WatchEvent::Kind;
  if (event->kind != Kind::create && event->kind != Kind::modify && event->kind != Kind::remove) {
    return;
  }
  for (const std::string& path : event->paths) {
    if (is_within(root, path)) pending.insert(path);
  }
}

void watch_loop(WatchTask task) {
  ::pthread_setname_np(::pthread_self(), watcher_os_thread_name(task.id).c_str());
  std::set<std::string> pending;
  for (;;) {
    std::optional<WatchResult> first = task.receiver->recv();
    if (!first) return;
    bool closed = false;
    try {
      collect_watch_event(*first, task.root, pending);
      for (;;) {
        std::optional<WatchResult> next;
        // Each message restarts the wait, even one that is then ignored: messages at 0, 400 and
        // 800 ms lead to a scan at about 1300 ms.
        auto status = task.receiver->recv_for(std::chrono::milliseconds(WATCH_QUIET_MS), next);
        if (status == Channel<WatchResult>::Status::timeout) break;
        if (status == Channel<WatchResult>::Status::closed) {
          // Only noted here, so that changes already gathered are still scanned before the thread
          // ends.
          closed = true;
          break;
        }
        collect_watch_event(*next, task.root, pending);
      }
      if (!pending.empty()) {
        (void)scan_folder(*task.state, task.id, task.root);  // report and failure are dropped
      }
      // NOLINTNEXTLINE(bugprone-empty-catch): nothing to undo; the next burst scans again
    } catch (const std::exception&) {
      // Out of memory in a scan: this burst is lost, the next one scans again.
    }
    // Outside the try, so a burst that failed does not carry its paths into the next.
    pending.clear();
    if (closed) return;
  }
}

std::expected<WatcherStart, std::string> start_watcher(BackupState& main, std::int64_t id,
                                                       const std::string& root) {
  auto connection = Connection::open(watcher_database_path(main.config_path));
  if (!connection) return std::unexpected("sqlite open (watcher): " + connection.error());
  ensure_synchronous_full(*connection);
  // Shared with the thread's task, which holds no reference to `main` and keeps this state alive
  // until its last scan is over.
  auto state = std::make_shared<BackupState>(std::move(*connection), main.config_path, main.env);

  auto channel = std::make_shared<Channel<WatchResult>>();
  // The handler owns the sender, so every early return below drops the watcher and closes the
  // channel. Notifications sent before the watcher thread runs wait in the channel.
  auto watcher = DirectoryWatcher::create(
      [sender = ChannelSender<WatchResult>(channel)](WatchResult r) { sender.send(std::move(r)); });
  if (!watcher) return WatcherStart{false, watcher.error()};
  if (auto watched = (*watcher)->watch_recursive(root); !watched) {
    return WatcherStart{false, watched.error()};
  }
  try {
    std::thread(watch_loop, WatchTask{channel, root, id, state}).detach();
  } catch (const std::system_error& e) {
    return WatcherStart{false, std::string("spawn watcher thread: ") + e.what()};
  }
  // If this fails, the dropped watcher closes the channel and the thread just started ends by
  // itself.
  if (auto inserted = main.watchers.insert(id, std::move(*watcher)); !inserted) {
    return WatcherStart{false, inserted.error()};
  }
  return WatcherStart{true, ""};
}

// On success no further notifications are sent, but a scan already running may still be writing
// rows.
std::expected<void, std::string> stop_watcher(WatcherRegistry& registry, std::int64_t id) {
  return registry.remove(id);
}

}  // namespace qvn::backup

// Folder watchers on real folders with inotify: the watch tree, the quiet window, overflow,
// the watch limit, and stopping while a scan runs.
#include "backup/watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "backup/commands.h"
#include "backup/test_support.h"

namespace qvn::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DbPeek;

// The names of this process's threads, as the OS shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // The OS name in `comm` holds at most 15 characters. A thread that ends between the listing and
  // the open leaves `name` empty, which matches no watcher.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// Compares whole names, so callers pass `watcher_os_thread_name`, the short form, and not
// `watcher_thread_name`, which is too long for the OS.
bool has_thread(const std::string& name) {
  auto names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Each test gets its own folder, database and environment. The members depend on their order:
// `root_` is built from `tmp_`, and as destruction runs backwards, `state_` goes before the folder
// that holds its database.
class Watchers : public ::testing::Test {
 protected:
  // The database lives in "app", beside `root_` and not in it, so that writing rows raises no
  // events in the watched folder.
  void SetUp() override {
    auto made = init_backup_state(tmp_ / "app", env_);
    ASSERT_TRUE(made) << made.error();
    state_ = std::move(*made);
    fs::create_directories(root_);
  }
  // Both switches are set without naming a state, so a value left behind would reach the next
  // test. TearDown also runs after a failed ASSERT, which a reset at the end of a test body would
  // not.
  void TearDown() override {
    TEST_pause_watch_delivery(false);
    TEST_set_add_watch(nullptr);
  }

  // Adds `root_` and expects a running watcher. The call also makes the first scan, so `scans()`
  // is 1 afterwards. ASSERT needs a void function, hence EXPECT, with -1 as the id when the add
  // failed.
  std::int64_t add() {
    auto id = backup_add_watched(*state_, root_.string(), "vault", test::any_folder);
    EXPECT_TRUE(id) << id.error();
    EXPECT_TRUE(state_->watchers.contains(id.value_or(-1)));
    return id.value_or(-1);
  }
  // Counts through a connection of its own, so only rows the backup has committed show up.
  std::int64_t items() {
    return DbPeek(tmp_ / "app" / "backup.db").integer("SELECT COUNT(*) FROM backup_item");
  }
  // The path goes into the SQL unescaped and so must hold no quote. Comparing with 1 also rejects
  // a file that was recorded twice.
  bool has_item(const std::string& relative_path) {
    return DbPeek(tmp_ / "app" / "backup.db")
               .integer("SELECT COUNT(*) FROM backup_item WHERE relative_path='" + relative_path +
                        "'") == 1;
  }
  // Counts listings of the root. An attempt that fails before it lists the folder is seen only
  // through `env_->stats`.
  int scans() { return env_->listings(root_.string()); }

  test::TempDir tmp_;
  fs::path root_ = tmp_ / "watched";
  std::shared_ptr<test::TestEnv> env_ = std::make_shared<test::TestEnv>();
  std::unique_ptr<BackupState> state_;
};

TEST_F(Watchers, ABurstOfCopiesLeadsToOneRescanAfterTheQuietWindow) {
  std::int64_t id = add();
  ASSERT_EQ(scans(), 1);  // the first scan of backup_add_watched
  std::mutex mutex;
  std::chrono::steady_clock::time_point rescan_at;
  // Set after `add()`, so the first scan leaves no time here. Subfolders are filtered out because
  // the hook runs for each folder listed.
  env_->on_list([&](const std::string& path) {
    if (path != root_.string()) return;
    std::lock_guard lock(mutex);
    rescan_at = std::chrono::steady_clock::now();
  });
  for (int i = 0; i < 100; ++i)
    test::write_file(root_ / ("f" + std::to_string(i)), std::to_string(i));
  // Read just after the last write returns, so the measured gap can come out slightly shorter than
  // the real one; the bounds below leave room for that.
  auto last_write = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::eventually([&] { return items() == 100; }));
  // Leaves time for a surplus rescan to show. One first scan and one rescan make 2; a rescan per
  // file would go far beyond it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(scans(), 2);
  std::lock_guard lock(mutex);
  EXPECT_GE(rescan_at - last_write, 450ms);
  EXPECT_LT(rescan_at - last_write, 2000ms);
  EXPECT_TRUE(has_thread(watcher_os_thread_name(id)));
}

TEST_F(Watchers, AChangeInsideADotFolderRescansAndAddsNothing) {
  // Made before the watcher starts, so that the write to "index" is what causes the rescan, not
  // the creation of the folder.
  fs::create_directories(root_ / ".git");
  add();
  test::write_file(root_ / ".git" / "index", "x");
  ASSERT_TRUE(test::eventually([&] { return scans() == 2; }));
  EXPECT_EQ(items(), 0);
}

TEST_F(Watchers, FoldersThatAppearAreWatchedToo) {
  add();
  // The file may be written before the new folders have watches. It must be found all the same, by
  // the rescan that the new folder causes.
  fs::create_directories(root_ / "new" / "deeper");
  test::write_file(root_ / "new" / "deeper" / "first", "1");
  ASSERT_TRUE(test::eventually([&] { return has_item("new/deeper/first"); }));
  // Later changes deep inside reach the watcher through the folders' own watches.
  std::this_thread::sleep_for(700ms);
  test::write_file(root_ / "new" / "deeper" / "second", "2");
  ASSERT_TRUE(test::eventually([&] { return has_item("new/deeper/second"); }));
  // A folder moved in from outside brings its files.
  test::write_file(tmp_ / "outside" / "moved-in" / "m", "m");
  // A rename reports the folder alone and raises no event for "m" inside it, so the file can only
  // come from scanning the tree.
  fs::rename(tmp_ / "outside" / "moved-in", root_ / "moved-in");
  ASSERT_TRUE(test::eventually([&] { return has_item("moved-in/m"); }));
  // Lets the rescan for the move settle, so that "later" has to be noticed through a watch on the
  // moved folder and not by a scan still due.
  std::this_thread::sleep_for(700ms);
  test::write_file(root_ / "moved-in" / "later", "l");
  ASSERT_TRUE(test::eventually([&] { return has_item("moved-in/later"); }));
}

TEST_F(Watchers, DisablingStopsTheRescansAndEnablingStartsNone) {
  std::int64_t id = add();
  ASSERT_TRUE(backup_set_enabled(*state_, id, false));
  // The write must come after the thread has ended, or the old watcher could still pick it up.
  ASSERT_TRUE(test::eventually([&] { return !has_thread(watcher_os_thread_name(id)); }));
  test::write_file(root_ / "f", "1");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(scans(), 1);
  ASSERT_TRUE(backup_set_enabled(*state_, id, true));
  // Written with the folder enabled again, yet no scan follows: enabling brings back neither the
  // watcher nor a scan. The only scan ran on the empty folder, so the item count stays 0.
  test::write_file(root_ / "g", "1");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(scans(), 1);
  EXPECT_EQ(items(), 0);
}

TEST_F(Watchers, AQueueOverflowLeadsToARescanAndToWatchesOnFoldersItHid) {
  std::int64_t limit = 16384;
  // Where the file cannot be opened, `limit` keeps the value set above.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  add();
  TEST_pause_watch_delivery(true);
  std::this_thread::sleep_for(100ms);  // the delivery thread has seen the pause
  // Each new file queues at least two events (create, close-write): enough to overflow.
  const int files = static_cast<int>(limit / 2 + 200);
  // With a limit of 16384 this makes 8392 files and at least 16784 events, 400 more than the queue
  // holds while delivery is paused.
  for (int i = 0; i < files; ++i) {
    std::ofstream(root_ / ("f" + std::to_string(i))) << i;
  }
  fs::create_directories(root_ / "hidden");  // its creation event is lost with the overflow
  TEST_pause_watch_delivery(false);
  ASSERT_TRUE(test::eventually([&] { return items() == files; }, 60s));
  std::this_thread::sleep_for(700ms);
  // Nothing reported "hidden" itself, so this write is noticed only if the overflow made the
  // watcher walk the tree again and add the watches it lacked.
  test::write_file(root_ / "hidden" / "after", "a");
  ASSERT_TRUE(test::eventually([&] { return has_item("hidden/after"); }, 20s));
}

TEST_F(Watchers, RemovingAFolderWhileItsWatcherScansFinishesTheScanThenEndsTheThread) {
  std::int64_t id = add();
  std::mutex mutex;
  std::condition_variable cv;
  bool scanning = false, go = false;
  // Holds the scanning thread in the middle of its scan, at "b-held", until the test sets `go`.
  // The other files pass straight through.
  env_->on_open([&](const std::string& path) {
    if (!path.ends_with("/b-held")) return;
    std::unique_lock lock(mutex);
    scanning = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  });
  test::write_file(root_ / "a-first", "a");
  test::write_file(root_ / "b-held", "b");
  test::write_file(root_ / "c-last", "c");
  {
    std::unique_lock lock(mutex);
    // The predicate covers a scan that got to "b-held" before this wait began, when the
    // notification has already passed.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return scanning; }));
  }
  // Has to return while the scan is still held. Waiting for the thread here would never end, as
  // `go` is set only further down.
  ASSERT_TRUE(backup_remove_watched(*state_, id));
  EXPECT_FALSE(state_->watchers.contains(id));
  EXPECT_TRUE(has_thread(watcher_os_thread_name(id)));  // still scanning
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(test::eventually([&] { return !has_thread(watcher_os_thread_name(id)); }));
  // The rows went with the folder; the scan's later inserts failed on the foreign key.
  EXPECT_EQ(items(), 0);
}

TEST_F(Watchers, DeletingTheWatchedFolderItselfKeepsTheWatcherWaiting) {
  std::int64_t id = add();
  // This test counts metadata requests, not listings, because the scan of a deleted root fails
  // before it gets to list anything.
  ASSERT_EQ(env_->stats(root_.string()), 1);
  fs::remove_all(root_);
  // The rescan that fails quietly with "not a directory: ".
  ASSERT_TRUE(test::eventually([&] { return env_->stats(root_.string()) == 2; }));
  // Gives the thread time to end, if losing its root were to end it, before the checks that it is
  // still there.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(has_thread(watcher_os_thread_name(id)));
  EXPECT_TRUE(state_->watchers.contains(id));
  ASSERT_TRUE(backup_remove_watched(*state_, id));
  ASSERT_TRUE(test::eventually([&] { return !has_thread(watcher_os_thread_name(id)); }));
}

TEST_F(Watchers, RunningOutOfWatchesFailsTheStartWithWatch) {
  fs::create_directories(root_ / "a" / "b");
  fs::create_directories(root_ / "c");
  // Static, so the lambda below can count without capturing anything. It is set back to 0 for runs
  // that repeat the test in one process.
  static std::atomic<int> calls{0};
  calls = 0;
  TEST_set_add_watch([](int fd, const char* path, std::uint32_t mask) {
    // The tree has four folders: the root, a, a/b and c. Two get a watch and the third call fails,
    // so the start breaks off half-way.
    if (++calls > 2) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  });
  auto started = start_watcher(*state_, 1, root_.string());
  // A watch that cannot be set is no error of the call: the result holds a value, with `started`
  // false and the reason in `failure`.
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(started->started);
  EXPECT_EQ(started->failure, "watch: No space left on device");
  EXPECT_FALSE(state_->watchers.contains(1));

  // Through the command: the folder is added, scanned, and has no watcher.
  calls = 0;
  test::write_file(root_ / "f", "f");
  // Called directly, because `add()` expects a watcher to exist afterwards.
  auto id = backup_add_watched(*state_, root_.string(), "v", test::any_folder);
  ASSERT_TRUE(id) << id.error();
  EXPECT_FALSE(state_->watchers.contains(*id));
  EXPECT_EQ(items(), 1);
}

TEST_F(Watchers, AMissingRootCannotBeWatched) {
  auto started = start_watcher(*state_, 1, (tmp_ / "missing").string());
  ASSERT_TRUE(started);
  EXPECT_FALSE(started->started);
  EXPECT_EQ(started->failure, "watch: No such file or directory");
  test::write_file(tmp_ / "plain-file", "x");
  started = start_watcher(*state_, 2, (tmp_ / "plain-file").string());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->failure, "watch: Not a directory");
}

TEST_F(Watchers, ASecondStartUnderTheSameIdReplacesTheFirst) {
  auto first = start_watcher(*state_, 5, root_.string());
  ASSERT_TRUE(first && first->started);
  auto second = start_watcher(*state_, 5, root_.string());
  ASSERT_TRUE(second && second->started);
  EXPECT_EQ(state_->watchers.size(), 1u);
  // Both threads carry the same name, so the size of the map cannot show that the first one ended.
  // Counting names can, and it is polled because the old thread may take a moment to go.
  ASSERT_TRUE(test::eventually([&] {
    auto names = thread_names();
    return std::count(names.begin(), names.end(), watcher_os_thread_name(5)) == 1;
  }));
  ASSERT_TRUE(stop_watcher(state_->watchers, 5));
  EXPECT_TRUE(stop_watcher(state_->watchers, 5));  // nothing left to stop is no failure
}

// ---- the platform watcher on its own ---------------------------------------------------------

class Delivery {
 public:
  // The handler keeps a bare pointer to this object, so a Delivery must be declared before its
  // watcher and thus outlive it.
  DirectoryWatcher::Handler handler() {
    return [this](WatchResult r) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(r));
    };
  }
  // Searches everything delivered so far, in any order, so an earlier event for the same path also
  // matches. Errors are passed over.
  bool saw(WatchEvent::Kind kind, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& r : results_) {
      if (auto* e = std::get_if<WatchEvent>(&r);
          e && e->kind == kind &&
          std::find(e->paths.begin(), e->paths.end(), path) != e->paths.end()) {
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<WatchResult> results_;
};

TEST(DirectoryWatcher, KeepsAWatchOnEveryFolderBelowTheRootButNotOnLinks) {
  test::TempDir tmp;
  fs::path root = tmp / "r";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / ".hidden");
  fs::create_directories(tmp / "elsewhere");
  // Following the link would add a fifth watch, on "elsewhere".
  fs::create_directory_symlink(tmp / "elsewhere", root / "link");
  Delivery delivery;
  auto watcher = DirectoryWatcher::create(delivery.handler());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch_recursive(root.string()));
  EXPECT_EQ((*watcher)->watch_count(), 4u);  // r, a, a/b, .hidden

  fs::create_directories(root / "new");
  ASSERT_TRUE(test::eventually([&] { return (*watcher)->watch_count() == 5; }));
  EXPECT_TRUE(test::eventually(
      [&] { return delivery.saw(WatchEvent::Kind::create, (root / "new").string()); }));
  fs::remove(root / "new");
  ASSERT_TRUE(test::eventually([&] { return (*watcher)->watch_count() == 4; }));
  EXPECT_TRUE(test::eventually(
      [&] { return delivery.saw(WatchEvent::Kind::remove, (root / "new").string()); }));

  fs::rename(root / "a", tmp / "a-out");  // moved away: its two watches go
  ASSERT_TRUE(test::eventually([&] { return (*watcher)->watch_count() == 2; }));
  // Only "a-back" is reported as moved in. Getting from 2 back to 4 takes a walk into it to find
  // "b".
  fs::rename(tmp / "a-out", root / "a-back");  // moved in: watched again
  ASSERT_TRUE(test::eventually([&] { return (*watcher)->watch_count() == 4; }));

  // The events must carry the new path, under "a-back", not the one the folder had before the
  // move.
  test::write_file(root / "a-back" / "b" / "file", "x");
  EXPECT_TRUE(test::eventually([&] {
    return delivery.saw(WatchEvent::Kind::create, (root / "a-back" / "b" / "file").string());
  }));
  EXPECT_TRUE(test::eventually([&] {
    return delivery.saw(WatchEvent::Kind::modify, (root / "a-back" / "b" / "file").string());
  }));
}

TEST(DirectoryWatcher, DroppingItClosesTheChannelItFeeds) {
  test::TempDir tmp;
  // The test holds the channel too, so the close seen below comes from the sender going away with
  // the handler, not from the channel's own end.
  auto channel = std::make_shared<Channel<WatchResult>>();
  auto watcher = DirectoryWatcher::create(
      [sender = ChannelSender<WatchResult>(channel)](WatchResult r) { sender.send(std::move(r)); });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_recursive(tmp.path().string()));
  test::write_file(tmp / "f", "x");
  ASSERT_TRUE(channel->recv().has_value());
  watcher->reset();
  // Whatever was queued comes out, then the close.
  while (channel->recv()) {
  }
  std::optional<WatchResult> none;
  // `recv_for` tells a closed channel from one that is merely empty when the time runs out.
  EXPECT_EQ(channel->recv_for(10ms, none), Channel<WatchResult>::Status::closed);
}

TEST(WatchEvents, OnlyCreationsChangesAndRemovalsWithinTheRootCount) {
  using Kind = WatchEvent::Kind;
  struct Case {
    WatchResult result;
    bool counts;
  };
  const std::string root = "/data/photos";
  const std::vector<Case> cases = {
      {WatchEvent{Kind::create, {"/data/photos/a.jpg"}}, true},
      {WatchEvent{Kind::modify, {"/data/photos/sub/b.jpg"}}, true},
      {WatchEvent{Kind::remove, {"/data/photos"}}, true},  // the root itself counts
      {WatchEvent{Kind::modify, {"/data/photos/.git/index"}}, true},
      {WatchEvent{Kind::access, {"/data/photos/a.jpg"}}, false},
      {WatchEvent{Kind::any, {"/data/photos/a.jpg"}}, false},
      {WatchEvent{Kind::other, {"/data/photos/a.jpg"}}, false},
      {WatchEvent{Kind::create, {"/data/photosx/a.jpg"}}, false},  // components, not characters
      {WatchEvent{Kind::create, {"/data/other"}}, false},
      {WatchError{"lost change buffer"}, false},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, so that a path collected earlier cannot make a later case count.
    std::set<std::string> pending;
    collect_watch_event(c.result, root, pending);
    EXPECT_EQ(!pending.empty(), c.counts);
  }
  std::set<std::string> pending;
  // One event may carry several paths, each judged by itself: the one outside the root is dropped
  // and the repeated one is kept once.
  collect_watch_event(WatchEvent{Kind::create, {"/data/photos/a", "/elsewhere", "/data/photos/a"}},
                      root, pending);
  EXPECT_EQ(pending, std::set<std::string>{"/data/photos/a"});
}

TEST(WatchEvents, ThreadNamesKeepTheIdWithinTheOsLimit) {
  EXPECT_EQ(watcher_thread_name(7), "qvn-backup-watcher-7");
  EXPECT_EQ(watcher_os_thread_name(7), "qvn-watch-7");
  // The prefix "qvn-watch-" takes 10 of the 15 characters, leaving 5 digits. Longer ids that share
  // their first five digits therefore get the same OS name.
  EXPECT_EQ(watcher_os_thread_name(123456789), "qvn-watch-12345");
  EXPECT_LE(watcher_os_thread_name(INT64_MAX).size(), 15u);
}

}  // namespace
}  // namespace qvn::backup

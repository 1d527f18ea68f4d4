// The 13 backup commands on a real backup.db and real folders.
#include "backup/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "backup/device_config.h"
#include "backup/test_support.h"
#include "backup/watch.h"

namespace qvn::backup {
namespace {

namespace fs = std::filesystem;
using test::DbPeek;

// Each test gets its own temporary tree: "app" holds backup.db and backup-config.json, "data"
// holds the folders to watch. Commands run against state_, env_ supplies the time and the injected
// I/O failures, and peek() reads the database file itself, so an assertion checks what was stored
// and not only what a command answered.
class BackupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the time fixed, stored timestamps can be compared as exact text. A test that must see a
    // later timestamp calls set_time again.
    env_->set_time(1700000000);
    auto made = init_backup_state(tmp_ / "app", env_);
    ASSERT_TRUE(made) << made.error();
    state_ = std::move(*made);
    fs::create_directories(data_);
  }

  // A folder under the data folder with the given files (relative path -> content).
  std::string folder(const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path root = data_ / name;
    fs::create_directories(root);
    for (const auto& [rel, content] : files) test::write_file(root / rel, content);
    return root.string();
  }

  // Uses EXPECT because ASSERT can only be used in a function returning void. A failed add
  // therefore lets the test go on with -1, which is no id of a row.
  std::int64_t add(const std::string& root, const std::string& vault = "vault-1") {
    auto id = backup_add_watched(*state_, root, vault, test::any_folder);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  // Adds the folder, then stops its watcher so nothing but the test touches the rows.
  std::int64_t add_quiet(const std::string& root, const std::string& vault = "vault-1") {
    // add has already run the first scan when it returns, so the items are in the table even
    // though the watcher is stopped right after.
    std::int64_t id = add(root, vault);
    (void)stop_watcher(state_->watchers, id);
    return id;
  }

  // Looks the item up by relative path alone, so a test with several folders must give their files
  // different names. The path is pasted into the SQL and must not contain a single quote.
  std::int64_t item_id(const std::string& relative_path) {
    return peek().integer("SELECT id FROM backup_item WHERE relative_path='" + relative_path + "'");
  }
  std::string item(std::int64_t id, const std::string& columns) {
    auto rows =
        peek().rows("SELECT " + columns + " FROM backup_item WHERE id=" + std::to_string(id));
    return rows.empty() ? "<none>" : rows.front();
  }
  DbPeek peek() { return DbPeek(tmp_ / "app" / "backup.db"); }

  // The order of the members matters: data_ is built from tmp_, so tmp_ must come first. Members
  // are destroyed in reverse, so state_ goes while its folder and env_ still exist.
  test::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  std::shared_ptr<test::TestEnv> env_ = std::make_shared<test::TestEnv>();
  std::unique_ptr<BackupState> state_;
};

// ---- backup_add_watched ----------------------------------------------------------------------

struct AddCase {
  std::string local_path;
  std::string vault_folder_id;
  std::string answer;
};

TEST_F(BackupCommands, AddWatchedRefusesBlankArgumentsAndInsertsNothing) {
  // The first case has both arguments blank and is answered for local_path, which fixes the order
  // of the two checks. The cases with a blank vault id get their own answer and no "folder not
  // found", so the arguments are checked before the disk is looked at.
  const std::vector<AddCase> cases = {
      {"   ", "", "local_path required"},
      {"", "vault-1", "local_path required"},
      {"\t\n", "vault-1", "local_path required"},
      {"\u3000\u00a0", "vault-1", "local_path required"},  // Unicode blanks count as blanks
      {"/some/path", "", "vault_folder_id required"},
      {"/some/path", " \u2003 ", "vault_folder_id required"},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.local_path + "|" + c.vault_folder_id);
    auto id = backup_add_watched(*state_, c.local_path, c.vault_folder_id, test::any_folder);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.answer);
  }
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM watched_folder"), 0);
}

TEST_F(BackupCommands, AddWatchedRefusesAFolderThatIsNotThereOrCannotBeRead) {
  std::string file = folder("plain", {{"note.txt", "n"}}) + "/note.txt";
  std::string unreadable = folder("locked", {{"a.txt", "a"}});
  // The EACCES is injected into the listing, so this case does not depend on mode bits, which a
  // process running as root would pass.
  env_->fail_list(unreadable, EACCES);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(data_ / "missing").string(), "folder not found: " + (data_ / "missing").string()},
      {file, "not a directory: " + file},
      {unreadable, "cannot read folder " + unreadable + ": Permission denied"},
  };
  for (const auto& [path, answer] : cases) {
    SCOPED_TRACE(path);
    auto id = backup_add_watched(*state_, path, "vault-1", test::any_folder);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), answer);
  }
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM watched_folder"), 0);
  // A refused folder leaves neither a row nor a watcher, so the caller has nothing to undo.
  EXPECT_EQ(state_->watchers.size(), 0u);
}

TEST_F(BackupCommands, AddWatchedScansAtOnceAndStartsAWatcher) {
  // One file lies in a subfolder, so the three queued items below also show that the first scan
  // goes down the tree.
  std::string root = folder("photos", {{"a.jpg", "A"}, {"b.jpg", "B"}, {"sub/c.jpg", "C"}});
  std::int64_t id = add(root);
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(state_->watchers.contains(id));
  auto rows = backup_list_watched(*state_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const WatchedFolderRow& row = rows->front();
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.local_path, root);
  EXPECT_EQ(row.vault_folder_id, "vault-1");
  EXPECT_TRUE(row.enabled);
  // The whole clock value stands in the seconds place instead of being split into a date. Such
  // texts sort by time as long as the number keeps its ten digits, which is why tests that write
  // timestamps by hand pad them with zeros.
  EXPECT_EQ(row.added_at, "1970-01-01T00:00:1700000000Z");
  EXPECT_EQ(row.queued, 3);
  EXPECT_EQ(row.done, 0);
  EXPECT_EQ(row.error, 0);
  // Paths are stored relative to the watched folder, with the subfolder as part of the text, and
  // new items start as pending.
  EXPECT_EQ(peek().rows("SELECT relative_path, status FROM backup_item ORDER BY relative_path"),
            (std::vector<std::string>{"a.jpg|pending", "b.jpg|pending", "sub/c.jpg|pending"}));
}

TEST_F(BackupCommands, AddWatchedStoresThePathAsGivenAndRefusesTheSameTextTwice) {
  std::string root = folder("docs", {{"x.txt", "x"}});
  // A trailing blank is part of a file name on Linux, so this names a second directory next to
  // "docs". If the command trimmed the path before storing it, it would watch the wrong one.
  std::string with_blank = root + " ";
  fs::create_directories(with_blank);
  std::int64_t first = add(with_blank);
  EXPECT_EQ(peek().text("SELECT local_path FROM watched_folder"), with_blank);

  // A folder already watched needs no new pick: the second add meets the UNIQUE constraint.
  auto again =
      backup_add_watched(*state_, with_blank, "vault-2", [](std::string_view) { return false; });
  // The vault id differs from the first add, so the refusal shows that local_path alone must be
  // unique.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "sqlite: UNIQUE constraint failed: watched_folder.local_path");
  // The refused add must neither start a second watcher nor disturb the one that already serves
  // the first row.
  EXPECT_EQ(state_->watchers.size(), 1u);
  EXPECT_TRUE(state_->watchers.contains(first));

  // Another text for the same folder is another folder row.
  std::int64_t other = add(root);
  EXPECT_GT(other, first);
}

// inotify would watch the folder named by the part before the NUL.
TEST_F(BackupCommands, AddWatchedRefusesAPathWithANul) {
  std::string root = folder("a", {{"f", "1"}});
  // The length 3 is needed because a string built from the bare literal would end at the NUL and
  // be empty. The path would then be the plain folder and the add would succeed.
  auto id = backup_add_watched(*state_, root + std::string("\0/b", 3), "vault-1", test::any_folder);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(),
            "cannot read folder " + root + std::string("\0/b", 3) + ": Invalid argument");
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM watched_folder"), 0);
  // The refusal comes before the first scan as well: file "f" in the folder named by the front
  // part has not become an item.
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM backup_item"), 0);
}

TEST_F(BackupCommands, AWatchedFolderThatGoesAwayStaysListedAndItsRescanSaysWhy) {
  std::string root = folder("gone-later", {});
  // The watcher is stopped before the folder is deleted, so the outcome does not depend on how a
  // running watcher takes the loss of its root.
  std::int64_t id = add_quiet(root);
  fs::remove_all(root);
  auto rows = backup_list_watched(*state_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The folder was empty when added, so the sum of the three counts is 0. The row is listed all
  // the same, without any item to join and without the folder on disk.
  EXPECT_EQ(rows->front().queued + rows->front().done + rows->front().error, 0);
  auto scan = backup_scan_now(*state_, id);
  ASSERT_FALSE(scan);
  // A rescan answers "not a directory" for a path that is gone, whereas adding a missing path
  // answers "folder not found".
  EXPECT_EQ(scan.error(), "not a directory: " + root);
}

TEST_F(BackupCommands, AddWatchedAnswersTheWatcherConnectionFailureAndKeepsTheRow) {
  std::string root = folder("docs", {{"x.txt", "x"}});
  // Point the watcher's database at a folder: its connection cannot open.
  state_->config_path = tmp_ / "nowhere" / "backup-config.json";
  // The watcher looks for backup.db next to config_path, and a folder of that name cannot be
  // opened as a database. The connection of state_ was opened in SetUp and is not affected, so the
  // insert and the first scan still succeed and only the last step fails.
  fs::create_directories(tmp_ / "nowhere" / "backup.db");
  auto id = backup_add_watched(*state_, root, "vault-1", test::any_folder);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "sqlite open (watcher): unable to open database file");
  // Since the row stays after the error, adding the same path again would meet the UNIQUE
  // constraint rather than repeat the attempt.
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM watched_folder"), 1);
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM backup_item"), 1);  // the first scan's item
  EXPECT_EQ(state_->watchers.size(), 0u);
}

// ---- remove, enable, list, status ------------------------------------------------------------

TEST_F(BackupCommands, RemoveWatchedDeletesItsItemsAndStopsItsWatcher) {
  std::int64_t keep = add(folder("keep", {{"k", "k"}}));
  std::int64_t gone = add(folder("gone", {{"1", "1"}, {"2", "2"}}));
  ASSERT_TRUE(backup_remove_watched(*state_, gone));
  EXPECT_FALSE(state_->watchers.contains(gone));
  EXPECT_TRUE(state_->watchers.contains(keep));
  // One row is left, and it belongs to the other folder: the two items of the removed folder went
  // with it.
  EXPECT_EQ(peek().rows("SELECT watched_id, relative_path FROM backup_item"),
            std::vector<std::string>{std::to_string(keep) + "|k"});
  EXPECT_TRUE(backup_remove_watched(*state_, 999));  // nothing to delete is no failure
}

TEST_F(BackupCommands, ARemovedFoldersIdIsNeverGivenAgain) {
  // SQLite gives a plain integer key the highest existing value plus one, so an emptied table
  // would start at 1 again. Removing the only row and still getting a greater id shows that used
  // ids are remembered. A late call with the old id then cannot reach the new folder.
  std::string root = folder("a", {});
  std::int64_t first = add(root);
  ASSERT_TRUE(backup_remove_watched(*state_, first));
  std::int64_t second = add(root);
  EXPECT_GT(second, first);
}

TEST_F(BackupCommands, DisablingStopsTheWatcherAndKeepsItemsBack) {
  std::int64_t id = add(folder("a", {{"f", "1"}}));
  ASSERT_TRUE(backup_set_enabled(*state_, id, false));
  EXPECT_FALSE(state_->watchers.contains(id));
  EXPECT_EQ(peek().integer("SELECT enabled FROM watched_folder"), 0);
  EXPECT_EQ(item(item_id("f"), "status"), "pending");  // no item changes
  // The limit is not what holds the item back, since a call without one claims up to four. The
  // folder's enabled flag is tested when items are claimed.
  auto none = backup_take_pending(*state_, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // As the item stayed pending, setting the flag is enough to make it claimable again. File
  // changes are not picked up until something scans or a watcher is started.
  ASSERT_TRUE(backup_set_enabled(*state_, id, true));
  EXPECT_FALSE(state_->watchers.contains(id));  // enabling starts no watcher
  auto taken = backup_take_pending(*state_, std::nullopt);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 1u);

  // An unknown id matches no row and counts as success, just as it does when removing.
  EXPECT_TRUE(backup_set_enabled(*state_, 999, false));
}

TEST_F(BackupCommands, ListWatchedShowsNewestFirstWithCountsPerStatus) {
  std::int64_t older = add_quiet(folder("older", {{"1", "1"}, {"2", "2"}, {"3", "3"}}));
  // The second folder has both a later added_at and a greater id, so this test fixes the order of
  // the list but not which of the two it is sorted by.
  env_->set_time(1700000100);
  std::int64_t newer = add_quiet(folder("newer", {}), "vault-2");
  // An outcome is accepted only for an uploading item, so the item has to be claimed before it can
  // be marked done.
  test::claim(*state_, item_id("1"));
  ASSERT_TRUE(backup_mark_done(*state_, item_id("1"), "remote-1"));
  // These two states are written directly: reaching "error" through the commands would take ten
  // failures.
  test::db_exec(tmp_ / "app" / "backup.db",
                "UPDATE backup_item SET status='error' WHERE relative_path='2'");
  test::db_exec(tmp_ / "app" / "backup.db",
                "UPDATE backup_item SET status='uploading' WHERE relative_path='3'");
  auto rows = backup_list_watched(*state_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, newer);
  EXPECT_EQ((*rows)[0].vault_folder_id, "vault-2");
  // A folder without items is listed with zeros rather than left out or given empty counts.
  EXPECT_EQ((*rows)[0].queued, 0);
  EXPECT_EQ((*rows)[1].id, older);
  EXPECT_EQ((*rows)[1].queued, 1);  // the uploading one
  EXPECT_EQ((*rows)[1].done, 1);
  EXPECT_EQ((*rows)[1].error, 1);

  ASSERT_TRUE(backup_remove_watched(*state_, older));
  ASSERT_TRUE(backup_remove_watched(*state_, newer));
  rows = backup_list_watched(*state_);
  ASSERT_TRUE(rows);
  // No folders is an empty list and not an error, unlike a command that must find its row.
  EXPECT_TRUE(rows->empty());
}

TEST_F(BackupCommands, StatusCountsEveryFolderAndNeverReportsPaused) {
  add_quiet(folder("a", {{"1", "1"}, {"2", "2"}}));
  std::int64_t b = add_quiet(folder("b", {{"3", "3"}, {"4", "4"}}));
  ASSERT_TRUE(backup_set_enabled(*state_, b, false));  // disabled folders count as well
  test::claim(*state_, item_id("1"));
  ASSERT_TRUE(backup_mark_done(*state_, item_id("1"), "r"));
  test::db_exec(tmp_ / "app" / "backup.db",
                "UPDATE backup_item SET status='error' WHERE relative_path='3'");
  test::db_exec(tmp_ / "app" / "backup.db",
                "UPDATE backup_item SET status='uploading' WHERE relative_path='4'");
  // The pause is really stored in the file that state_ uses, so the false expected below shows
  // that the status does not take it from there.
  Config paused = new_identity();
  paused.paused = true;
  ASSERT_TRUE(save_config(state_->config_path, paused));

  auto status = backup_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->online);
  EXPECT_FALSE(status->paused);
  // The four items end up in four different states: "2" pending, "4" uploading, "1" done and "3"
  // in error. Here uploading has its own count, while backup_list_watched adds it to queued.
  EXPECT_EQ(status->pending, 1);
  EXPECT_EQ(status->in_flight, 1);
  EXPECT_EQ(status->done, 1);
  EXPECT_EQ(status->error, 1);
}

// ---- the upload queue ------------------------------------------------------------------------

TEST_F(BackupCommands, TakePendingHonoursTheLimitAndClaimsInQueueOrder) {
  std::map<std::string, std::string> files;
  // File f0 holds one byte and f5 holds six, so no two files have the same content.
  for (int i = 0; i < 6; ++i) files["f" + std::to_string(i)] = std::string(i + 1, 'x');
  add_quiet(folder("a", files));

  struct LimitCase {
    // No limit given means 4, and 0 claims nothing. A negative limit means no bound, as in
    // SQLite's LIMIT, so -1 takes all 6; 100 also gives 6 because there are no more rows.
    std::optional<std::int64_t> limit;
    std::size_t claimed;
  };
  // Each case runs on a fresh queue.
  for (LimitCase c : {LimitCase{std::nullopt, 4}, LimitCase{0, 0}, LimitCase{2, 2},
                      LimitCase{-1, 6}, LimitCase{100, 6}}) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
    // Queue order is updated_at: f5 is made the oldest.
    test::db_exec(
        tmp_ / "app" / "backup.db",
        "UPDATE backup_item SET status='pending', updated_at='1970-01-01T00:00:0000000002Z';"
        "UPDATE backup_item SET updated_at='1970-01-01T00:00:0000000001Z' "
        "WHERE relative_path='f5'");
    auto items = backup_take_pending(*state_, c.limit);
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(items->size(), c.claimed);
    // The claim is stored by the same call that hands the items out, so the rows marked uploading
    // must match the answer in number. The reset at the start of each round clears the claims of
    // the round before.
    EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM backup_item WHERE status='uploading'"),
              static_cast<std::int64_t>(c.claimed));
    if (c.claimed > 0) {
      // By id or by name f5 would come last, so finding it first shows that the oldest updated_at
      // leads. The other five share one timestamp, and their order is left open.
      EXPECT_EQ(items->front().relative_path, "f5");
    }
  }
}

TEST_F(BackupCommands, TakePendingAnswersEveryFieldOfTheItem) {
  std::string root = folder("a", {{"sub/abc", "abc"}});
  std::int64_t id = add_quiet(root, "vault-9");
  // One failed round first, so that attempts has a value other than its default. The failure puts
  // the item back to pending, where it can be claimed again.
  test::claim(*state_, item_id("sub/abc"));
  ASSERT_TRUE(backup_mark_error(*state_, item_id("sub/abc"), "e1"));
  // Moving the clock makes the claim's own timestamp visible: updated_at must become 1700000500,
  // not keep the time of the failure.
  env_->set_time(1700000500);
  auto items = backup_take_pending(*state_, 2);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  const PendingItem& it = items->front();
  EXPECT_EQ(it.id, item_id("sub/abc"));
  EXPECT_EQ(it.watched_id, id);
  // In a claimed item local_path is the full path of the file, whereas in a watched folder's row
  // it is the path of the folder.
  EXPECT_EQ(it.local_path, root + "/sub/abc");
  EXPECT_EQ(it.relative_path, "sub/abc");
  EXPECT_EQ(it.vault_folder_id, "vault-9");
  EXPECT_EQ(it.file_size, 3);
  // The digest comes as 64 lower-case hex digits, two for each of the 32 bytes kept in the table.
  EXPECT_EQ(it.content_hash_hex,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(it.attempts, 1);
  EXPECT_EQ(item(it.id, "status, updated_at"), "uploading|1970-01-01T00:00:1700000500Z");
  // Claimed items are not handed out again.
  auto again = backup_take_pending(*state_, 2);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(BackupCommands, MarkDoneStoresTheRemoteIdOfAnUploadingItem) {
  add_quiet(folder("a", {{"f", "1"}}));
  std::int64_t id = item_id("f");
  ASSERT_EQ(backup_take_pending(*state_, std::nullopt)->size(), 1u);
  env_->set_time(1700000600);
  ASSERT_TRUE(backup_mark_done(*state_, id, ""));
  // The comparison inside the SELECT gives 1 only for an empty text. A NULL would print as NULL,
  // so this tells an id stored empty from one never stored.
  EXPECT_EQ(item(id, "status, remote_file_id = '', last_error, updated_at"),
            "done|1|NULL|1970-01-01T00:00:1700000600Z");  // an empty id is stored as it is
  EXPECT_TRUE(backup_mark_done(*state_, 424242, "x"));    // unknown id: nothing changes
}

// A report is about the upload of a claim: once the item left "uploading" (a rescan found new
// content, the claim was released, the outcome came twice) it changes nothing.
TEST_F(BackupCommands, OutcomesChangeOnlyAnItemStillUploading) {
  add_quiet(folder("a", {{"pending", "p"}, {"done", "d"}, {"error", "e"}}));
  test::claim(*state_, item_id("done"));
  ASSERT_TRUE(backup_mark_done(*state_, item_id("done"), "r-1"));
  test::db_exec(tmp_ / "app" / "backup.db",
                "UPDATE backup_item SET status='error', attempts=10 WHERE relative_path='error'");
  // Whole rows are compared, updated_at included. With the clock moved on afterwards, even a write
  // that only renewed the timestamp would show.
  const std::vector<std::string> before = peek().rows("SELECT * FROM backup_item ORDER BY id");
  env_->set_time(1700000900);
  for (const char* name : {"pending", "done", "error"}) {
    SCOPED_TRACE(name);
    // A late report is answered with success, so the uploader need not treat it as a failure. That
    // differs from backup_mark_error on an id without a row, which is refused.
    EXPECT_TRUE(backup_mark_done(*state_, item_id(name), "late"));
    EXPECT_TRUE(backup_mark_error(*state_, item_id(name), "late"));
  }
  EXPECT_EQ(peek().rows("SELECT * FROM backup_item ORDER BY id"), before);
}

// Claim, read version 1, the user saves version 2 and the watcher's rescan queues it, then the
// outcome of version 1 arrives: version 2 must still be uploaded.
TEST_F(BackupCommands, ASaveDuringAnUploadIsNotLost) {
  std::string root = folder("a", {{"doc.txt", "version 1"}});
  std::int64_t folder_id = add_quiet(root);
  auto claimed = backup_take_pending(*state_, std::nullopt);
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 1u);
  // This copy keeps the digest of version 1 for the comparison after the second claim. The item id
  // stays the same for both versions.
  const PendingItem v1 = claimed->front();
  EXPECT_EQ(backup_read_file_bytes(*state_, v1.id).value_or(""), "version 1");

  test::write_file(fs::path(root) / "doc.txt", "version 2, saved meanwhile");
  // The watcher is stopped, so this call plays the part of its rescan. It finds different content
  // under a known path and puts the claimed item back to pending, which is what makes the two
  // reports that follow too late.
  ASSERT_EQ(backup_scan_now(*state_, folder_id)->changed_items, 1u);
  ASSERT_TRUE(backup_mark_done(*state_, v1.id, "remote-of-v1"));
  ASSERT_TRUE(backup_mark_error(*state_, v1.id, "late failure of v1"));
  // Neither report left a trace: no remote id from the success and no attempt counted for the
  // failure.
  EXPECT_EQ(item(v1.id, "status, remote_file_id, attempts"), "pending|NULL|0");

  auto again = backup_take_pending(*state_, std::nullopt);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_NE(again->front().content_hash_hex, v1.content_hash_hex);
  EXPECT_EQ(backup_read_file_bytes(*state_, v1.id).value_or(""), "version 2, saved meanwhile");
  // The item was claimed a second time, so this report meets an uploading item and is stored.
  ASSERT_TRUE(backup_mark_done(*state_, v1.id, "remote-of-v2"));
  EXPECT_EQ(item(v1.id, "status, remote_file_id"), "done|remote-of-v2");
}

TEST_F(BackupCommands, TenFailuresSendAnItemToErrorAndRetryBringsItBack) {
  add_quiet(folder("a", {{"f", "1"}}));
  std::int64_t id = item_id("f");
  // A failure below the tenth returns the item to pending with its count raised, so each round
  // must claim it again before it can report.
  for (int i = 1; i <= 9; ++i) {
    test::claim(*state_, id);
    ASSERT_TRUE(backup_mark_error(*state_, id, "fail " + std::to_string(i)));
  }
  EXPECT_EQ(item(id, "status, attempts, last_error"), "pending|9|fail 9");
  test::claim(*state_, id);
  ASSERT_TRUE(backup_mark_error(*state_, id, "fail 10"));
  EXPECT_EQ(item(id, "status, attempts, last_error"), "error|10|fail 10");
  // With -1 nothing is cut off by a limit, so the empty answer means that items in "error" are
  // never claimed until a retry.
  auto none = backup_take_pending(*state_, -1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  env_->set_time(1700000700);
  auto changed = backup_retry_failed(*state_);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  // The count goes back to 0 and not just below the limit, so the item has ten new tries. The old
  // error text is cleared too.
  EXPECT_EQ(item(id, "status, attempts, last_error, updated_at"),
            "pending|0|NULL|1970-01-01T00:00:1700000700Z");
  // The answer is the number of items brought back. With none left in "error" it is 0 and still a
  // success.
  changed = backup_retry_failed(*state_);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 0);
}

struct UnknownIdCase {
  const char* command;
  // The commands answer different types, so each case reduces its result to success or the error
  // text. That lets one loop check them all.
  std::function<std::expected<void, std::string>(BackupState&)> run;
};

TEST_F(BackupCommands, UnknownIdsThatMustNameARowAnswerQueryReturnedNoRows) {
  const std::vector<UnknownIdCase> cases = {
      {"backup_mark_error", [](BackupState& s) { return backup_mark_error(s, 77, "e"); }},
      {"backup_scan_now",
       [](BackupState& s) -> std::expected<void, std::string> {
         // The value is dropped and only the error passed on. The lambda names its return type
         // because none could be deduced from the empty braces at its end.
         auto r = backup_scan_now(s, 77);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"backup_read_file_bytes",
       [](BackupState& s) -> std::expected<void, std::string> {
         auto r = backup_read_file_bytes(s, 77);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = c.run(*state_);
    ASSERT_FALSE(r);
    // These commands need the row to do their work, so a missing one is an error. Marking done,
    // removing and enabling accept an unknown id without complaint.
    EXPECT_EQ(r.error(), "sqlite: Query returned no rows");
  }
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM backup_item"), 0);
}

// ---- backup_scan_now -------------------------------------------------------------------------

TEST_F(BackupCommands, ScanNowScansADisabledFolderAllTheSame) {
  std::string root = folder("a", {{"f", "1"}});
  std::int64_t id = add_quiet(root);
  ASSERT_TRUE(backup_set_enabled(*state_, id, false));
  test::write_file(fs::path(root) / "g", "2");
  auto report = backup_scan_now(*state_, id);
  ASSERT_TRUE(report) << report.error();
  // File "g" is the one new item and "f", unchanged since the add, the one skipped; nothing
  // changed and nothing failed. The enabled flag holds back claims, not a scan asked for by hand.
  EXPECT_EQ(*report, (ScanReport{1, 0, 1, 0}));
}

// ---- backup_read_file_bytes ------------------------------------------------------------------

TEST_F(BackupCommands, ReadFileBytesAnswersWhatTheFileHoldsNow) {
  std::string root = folder("a", {{"f", "first"}});
  add_quiet(root);
  // No scan follows this write, so the row still describes "first" with 5 bytes while the file has
  // 14. The read goes by the file.
  test::write_file(fs::path(root) / "f", "second, longer");  // neither digest nor size compared
  auto bytes = backup_read_file_bytes(*state_, item_id("f"));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "second, longer");
  // Reading neither needs a claim nor makes one.
  EXPECT_EQ(item(item_id("f"), "status"), "pending");
}

TEST_F(BackupCommands, ReadFileBytesReadsExactlyTheLimitAndRefusesOneByteMore) {
  std::string root = folder("a", {{"limit", ""}, {"over", ""}});
  // Growing a file this way fills it with zeros without writing them out, so it is quick to make.
  // The read at the limit still brings 209715200 bytes into memory.
  fs::resize_file(fs::path(root) / "limit", IPC_READ_LIMIT);
  fs::resize_file(fs::path(root) / "over", IPC_READ_LIMIT + 1);
  add_quiet(root);
  auto at_limit = backup_read_file_bytes(*state_, item_id("limit"));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->size(), IPC_READ_LIMIT);
  auto over = backup_read_file_bytes(*state_, item_id("over"));
  ASSERT_FALSE(over);
  // The message gives both sizes, which are one byte apart here: the limit itself is still
  // allowed.
  EXPECT_EQ(over.error(),
            "file too large for IPC read (209715201B > 209715200B); multipart path deferred to "
            "milestone #6");
}

TEST_F(BackupCommands, ReadFileBytesFailuresNameThePathAndChangeNothing) {
  std::string root = folder("a", {{"gone", "g"},
                                  {"locked", "l"},
                                  {"broken", std::string(3000, 'b')},
                                  {"dir", "d"},
                                  {"pipe", "p"},
                                  {"link", "l"},
                                  {"sub/f", "f"}});
  // This folder lies outside the watched one. It has its own "f", so the path sub/f leads to a
  // readable file once "sub" is a link, and only a check for links can refuse it.
  std::string elsewhere = folder("elsewhere", {{"secret", "not for the page"}, {"f", "s"}});
  // The scan must come before the changes below: it gives each path its item while all of them are
  // still ordinary files.
  add_quiet(root);
  fs::path base(root);
  // Swapped for links after the scan: to a file, and a folder on the way to one.
  fs::remove(base / "link");
  fs::create_symlink(fs::path(elsewhere) / "secret", base / "link");
  fs::remove_all(base / "sub");
  fs::create_directory_symlink(elsewhere, base / "sub");
  fs::remove(base / "gone");
  ::chmod((base / "locked").c_str(), 0);
  // A read error in the middle of a file cannot be arranged on a real disk, so it is injected. The
  // command must answer the error and not the part read so far.
  env_->fail_read((base / "broken").string(), 1000, EIO);
  fs::remove(base / "dir");
  fs::create_directory(base / "dir");
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
  fs::remove(base / "pipe");
  ::mkfifo((base / "pipe").c_str(), 0644);

  // Mode 0 does not stop a process running as root, so the "locked" case needs this guard alive
  // while the reads run.
  test::EnforcePermissions enforce;
  // The missing file already fails at "stat", the others at "read". For sub/f the last part is a
  // plain file and the link is the folder before it, so looking at the final name alone would not
  // be enough; the message still names the whole path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gone", "stat " + root + "/gone: No such file or directory"},
      {"locked", "read " + root + "/locked: Permission denied"},
      {"broken", "read " + root + "/broken: Input/output error"},
      {"dir", "read " + root + "/dir: Is a directory"},
      {"pipe", "read " + root + "/pipe: not a regular file"},  // would otherwise wait forever
      {"link", "read " + root + "/link: Is a symbolic link"},
      {"sub/f", "read " + root + "/sub/f: Is a symbolic link"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto r = backup_read_file_bytes(*state_, item_id(name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    // A failed read is not counted as an attempt. Only backup_mark_error does that, and only for a
    // claimed item.
    EXPECT_EQ(item(item_id(name), "status, attempts"), "pending|0");
  }
}

// ---- device identity -------------------------------------------------------------------------

TEST_F(BackupCommands, DeviceInfoMakesTheIdentityOnceAndThenOnlyReadsIt) {
  auto first = backup_device_info(*state_);
  ASSERT_TRUE(first) << first.error();
  // 32 hex digits and four hyphens.
  EXPECT_EQ(first->device_id.size(), 36u);
  EXPECT_EQ(first->device_name, default_device_name());
  EXPECT_TRUE(first->device_name.starts_with("Linux \u2014 "));
  EXPECT_FALSE(first->paused);
  // Taken after the first call has written the file, so an equal time later means that the second
  // call did not write it again.
  auto mtime = fs::last_write_time(state_->config_path);
  auto second = backup_device_info(*state_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->device_id, first->device_id);
  EXPECT_EQ(fs::last_write_time(state_->config_path), mtime);
}

TEST_F(BackupCommands, SetDeviceNameTrimsAndCountsCharactersNotBytes) {
  struct NameCase {
    std::string name;
    bool accepted;
    std::string stored;
  };
  std::string cjk120;
  // Each of these characters takes three bytes in UTF-8, so the name has 120 characters but 360
  // bytes. A limit counted in bytes would refuse it.
  for (int i = 0; i < 120; ++i) cjk120 += "\u6771";
  // The third name has 122 characters with its wide blanks and is accepted, so trimming comes
  // before counting. A name of blanks only is trimmed to nothing and meets the lower bound.
  const std::vector<NameCase> cases = {
      {"  Office PC \t", true, "Office PC"},
      {cjk120, true, cjk120},
      {"\u3000" + cjk120 + "\u3000", true, cjk120},
      {cjk120 + "x", false, ""},
      {std::string(121, 'a'), false, ""},
      {"   ", false, ""},
      {"", false, ""},
  };
  // Creates the identity file, so that there is a text to compare before and after each refusal.
  ASSERT_TRUE(backup_device_info(*state_));
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = test::read_file(state_->config_path);
    auto r = backup_set_device_name(*state_, c.name);
    if (!c.accepted) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "name must be 1..=120 chars");
      EXPECT_EQ(test::read_file(state_->config_path), before);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // Reads the name back through the other command, which shows that it was stored and not merely
    // accepted.
    auto info = backup_device_info(*state_);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->device_name, c.stored);
  }
}

TEST_F(BackupCommands, RefusedNameCreatesNoIdentityFile) {
  auto r = backup_set_device_name(*state_, " ");
  ASSERT_FALSE(r);
  // The name is checked before the identity is loaded, since loading would have created the file.
  EXPECT_FALSE(fs::exists(state_->config_path));
}

TEST_F(BackupCommands, SetDeviceNameKeepsTheOtherFieldsAndCreatesAMissingFile) {
  // There is no identity file yet, so setting a name first makes a complete identity and then
  // stores the name in it.
  ASSERT_TRUE(backup_set_device_name(*state_, "Laptop"));
  auto stored = parse_config(test::read_file(state_->config_path));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->device_name, "Laptop");
  test::write_file(state_->config_path,
                   "{\"device_id\":\"id-1\",\"device_name\":\"old\",\"paused\":true,"
                   "\"last_heartbeat_at\":\"beat\",\"extra\":1}");
  ASSERT_TRUE(backup_set_device_name(*state_, "New"));
  // The known fields keep their values, even paused and the heartbeat, which this command does not
  // deal with. The file is written anew from those fields, so "extra" is gone and the compact text
  // has taken the indented layout.
  EXPECT_EQ(test::read_file(state_->config_path),
            "{\n  \"device_id\": \"id-1\",\n  \"device_name\": \"New\",\n  \"paused\": true,\n"
            "  \"last_heartbeat_at\": \"beat\"\n}");
}

// ---- failures leave the state usable ---------------------------------------------------------

TEST_F(BackupCommands, AFailedCommandLeavesTheStateUsable) {
  add_quiet(folder("a", {{"f", "1"}}));
  // The three failures differ: a row that is missing, a constraint that is broken, a read without
  // an item. If one of them left a transaction open, the claim below, which has to write, would
  // show it.
  ASSERT_FALSE(backup_mark_error(*state_, 999, "x"));
  ASSERT_FALSE(
      backup_add_watched(*state_, (data_ / "a").string(), "v", test::any_folder));  // UNIQUE
  ASSERT_FALSE(backup_read_file_bytes(*state_, 999));
  auto items = backup_take_pending(*state_, std::nullopt);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(items->size(), 1u);
  auto status = backup_status(*state_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->in_flight, 1);
}

TEST_F(BackupCommands, AWriteWaitsForTheBusyTimeoutThenFailsWithSqlitesText) {
  add_quiet(folder("a", {{"f", "1"}}));
  std::int64_t id = item_id("f");
  // Another connection holds SQLite's write lock for longer than the busy timeout.
  sqlite3* other = nullptr;
  sqlite3_open((tmp_ / "app" / "backup.db").c_str(), &other);
  // The folder's own work may still hold the lock a moment after it was added: the other
  // connection waits its turn for it rather than fail at once.
  sqlite3_busy_timeout(other, 60'000);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the lock
  // is certainly held before the clock starts.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto start = std::chrono::steady_clock::now();
  // The item was never claimed, so this call has no row to change, yet it still has to wait for
  // the write lock.
  auto r = backup_mark_done(*state_, id, "x");
  auto waited = std::chrono::steady_clock::now() - start;
  // The lock is released and the connection closed before the first assertion, so a failing ASSERT
  // cannot leave the database locked.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite: database is locked");
  // Only a lower bound is checked, so a slow machine cannot make the test fail.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));  // the busy timeout
  EXPECT_TRUE(backup_mark_done(*state_, id, "x"));     // and the next call works
}

}  // namespace
}  // namespace qvn::backup

// The backup commands where they meet the page, through `invoke_handler` on a real backup.db and
// real folders: only folders the user picked are watched, names that are not UTF-8 still reach
// the page and settle, and items claimed by a page that went away are handed out again.
#include <gtest/gtest.h>

#include "backup/store.h"
#include "lib/app_fixture.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using test::Answer;

class BackupPage : public test::AppTest {
 protected:
  Answer add(const std::string& path) {
    return run("backup_add_watched",
               nlohmann::json{{"localPath", path}, {"vaultFolderId", "v"}}.dump());
  }
  nlohmann::json status() { return run("backup_status").json(); }
  test::DbPeek peek() { return test::DbPeek(app_dir() / "backup.db"); }
};

TEST_F(BackupPage, OnlyAFolderPickedInTheFolderDialogIsWatched) {
  fs::path picked = tmp_ / "photos";
  fs::path other = tmp_ / "secrets";
  test::write_file(picked / "a.jpg", "a");
  test::write_file(other / "key.pem", "k");

  // A file picked in the open dialog, or a save path, does not make a folder watchable.
  plugins::picked_paths(*app_).admit(other.string());
  Answer refused = add(other.string());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "local_path must be a folder picked in the folder dialog");
  // Nor does a picked folder under another spelling, or a folder below it.
  test::pick_folder(*app_, picked.string());
  for (const std::string& path : {picked.string() + "/", (picked / "." / "").string(),
                                  (picked / ".." / "secrets").string()}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(add(path).ok);
  }
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM watched_folder"), 0);
  EXPECT_EQ(peek().integer("SELECT COUNT(*) FROM backup_item"), 0);

  Answer added = add(picked.string());
  ASSERT_TRUE(added.ok) << added.body;
  EXPECT_EQ(status()["pending"], 1);
}

// The database keeps the names' bytes; the page gets well-formed text and works by id.
TEST_F(BackupPage, NamesThatAreNotUtf8AreReadBackAndMarkedDone) {
  fs::path root = tmp_ / "w";
  test::write_file(root / "caf\xE9.txt", "e acute");
  test::write_file(root / "caf\xE8.txt", "e grave");
  test::pick_folder(*app_, root.string());
  ASSERT_TRUE(add(root.string()).ok);

  nlohmann::json items = run("backup_take_pending").json();
  ASSERT_EQ(items.size(), 2u);
  std::set<std::string> contents;
  for (const auto& item : items) {
    EXPECT_EQ(item["relative_path"], "caf\uFFFD.txt");
    EXPECT_EQ(item["local_path"], root.string() + "/caf\uFFFD.txt");
    const std::string id = std::to_string(item["id"].get<std::int64_t>());
    Answer bytes = run("backup_read_file_bytes", R"({"id":)" + id + "}");
    ASSERT_TRUE(bytes.ok) << bytes.body;
    auto b = bytes.json().get<std::vector<std::uint8_t>>();
    contents.insert(std::string(b.begin(), b.end()));
    ASSERT_TRUE(run("backup_mark_done", R"({"id":)" + id + R"(,"remoteFileId":"r"})").ok);
  }
  EXPECT_EQ(contents, (std::set<std::string>{"e acute", "e grave"}));
  EXPECT_EQ(run("backup_scan_now", R"({"id":1})").body,
            R"({"new_items":0,"changed_items":0,"skipped":2,"errors":0})");
  EXPECT_EQ(status()["done"], 2);
  EXPECT_EQ(status()["pending"], 0);
}

// A reload or a navigation of the main view ends the page that claimed the items: they go back
// to "pending" at once, as at start-up, and a late report of the old page changes nothing.
TEST_F(BackupPage, ItemsClaimedByAPageThatWentAwayAreHandedOutAgain) {
  fs::path root = tmp_ / "w";
  test::write_file(root / "a", "a");
  test::write_file(root / "b", "b");
  test::pick_folder(*app_, root.string());
  ASSERT_TRUE(add(root.string()).ok);
  ASSERT_EQ(run("backup_take_pending", R"({"limit":1})").json().size(), 1u);
  ASSERT_TRUE(run("backup_mark_error", R"({"id":1,"error":"network"})").ok);
  ASSERT_EQ(run("backup_take_pending").json().size(), 2u);
  EXPECT_EQ(status()["in_flight"], 2);

  release_page_claims(*app_);
  EXPECT_EQ(status()["in_flight"], 0);
  EXPECT_EQ(status()["pending"], 2);
  ASSERT_TRUE(run("backup_mark_done", R"({"id":2,"remoteFileId":"from the old page"})").ok);
  EXPECT_EQ(peek().rows("SELECT id, status, attempts, remote_file_id FROM backup_item ORDER BY id"),
            (std::vector<std::string>{"1|pending|1|NULL", "2|pending|0|NULL"}));
  EXPECT_EQ(run("backup_take_pending").json().size(), 2u);
}

}  // namespace
}  // namespace qvn

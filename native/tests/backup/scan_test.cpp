// The folder scanner on real folders, with faults from the OS and from the Env seam.
#include "backup/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include "backup/commands.h"
#include "backup/test_support.h"

namespace qvn::backup {
namespace {

namespace fs = std::filesystem;
using test::DbPeek;

// Digits come out in lower case with the high half of a byte first, so 0xAF gives "af". Tests that
// compare with SQLite's hex() must upper-case the result, because hex() writes capitals.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The database lives in app/ and the scanned files in root/, side by side under one temporary
// folder, so the database files never turn up in a scan. gtest builds a new fixture for each test,
// which is why item counts start from zero.
class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is fixed before the state is made, so a row written by a scan carries a known
    // updated_at, here 1970-01-01T00:00:1700000000Z, until a test moves the time.
    env_->set_time(1700000000);
    auto made = init_backup_state(tmp_ / "app", env_);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to dereference a
    // null state_.
    ASSERT_TRUE(made) << made.error();
    state_ = std::move(*made);
    fs::create_directories(root_);
    // The first row of the new table gets id 1, the watched id that scan() passes. Items refer to
    // it by foreign key, so without this row their inserts would fail. The path is pasted into the
    // SQL and so must hold no single quote.
    test::db_exec(db_file(),
                  "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                  "VALUES ('" +
                      root_.string() + "', 'v', 't')");
  }

  fs::path db_file() const { return tmp_ / "app" / "backup.db"; }
  // ASSERT macros need a function that returns void, so a failed scan is recorded with EXPECT and
  // an all-zero report is handed back for the test to go on with.
  ScanReport scan() {
    auto report = scan_folder(*state_, 1, root_.string());
    EXPECT_TRUE(report) << report.error();
    return report.value_or(ScanReport{});
  }
  // Values of a row are joined with "|" and an SQL NULL reads as "NULL". The fixed order by
  // relative_path lets tests compare whole vectors whatever order the folder was walked in.
  std::vector<std::string> rows(const std::string& columns = "relative_path, status") {
    return DbPeek(db_file()).rows("SELECT " + columns + " FROM backup_item ORDER BY relative_path");
  }
  static std::int64_t mtime_ns(const fs::path& file) {
    struct stat st;
    ::stat(file.c_str(), &st);
    // Seconds and nanoseconds become one 64-bit count: 1600000000 s and 0 ns give
    // 1600000000000000000, which still fits below the limit of about 9.22e18.
    return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  }
  // SQLite counts the rows inserted, updated or deleted through this one connection since it was
  // opened, so tests compare two readings. An UPDATE that stores the same values counts too, which
  // makes equal readings stronger proof than equal rows. It takes the lock itself, so the caller
  // must not hold it.
  std::int64_t total_changes() {
    auto db = state_->db.lock();
    return sqlite3_total_changes64((*db)->raw());
  }
  void set_mtime(const fs::path& file, std::int64_t seconds) {
    // Access and modification time are both set to a whole second, so the stored mtime_ns can be
    // written in a test as the seconds followed by nine zeros.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

  // The order of the members matters: root_ is built from tmp_, and state_, declared last, is
  // destroyed first, so the database is let go before the folder object it lies in.
  test::TempDir tmp_;
  fs::path root_ = tmp_ / "root";
  std::shared_ptr<test::TestEnv> env_ = std::make_shared<test::TestEnv>();
  std::unique_ptr<BackupState> state_;
};

// The four numbers of a ScanReport are new, changed, unchanged and failed files, in that order, in
// all the literals of these tests.
TEST_F(Scanner, AnEmptyFolderCountsNothing) { EXPECT_EQ(scan(), (ScanReport{0, 0, 0, 0})); }

TEST_F(Scanner, ARootThatIsNoFolderFailsBeforeWritingAnything) {
  test::write_file(tmp_ / "file", "x");
  for (fs::path bad : {tmp_ / "file", tmp_ / "missing"}) {
    auto r = scan_folder(*state_, 1, bad.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a directory: " + bad.string());
  }
  // A NUL would make the OS see a shorter path, another folder: it is no folder.
  std::string cut = root_.string() + std::string("\0/x", 3);
  // The explicit length 3 keeps the NUL in the string. Without it the literal would end at once,
  // cut would equal the real root, and the scan would succeed.
  auto r = scan_folder(*state_, 1, cut);
  ASSERT_FALSE(r);
  // This covers all three refused roots: neither the file, the missing path nor the cut one left a
  // row.
  EXPECT_TRUE(rows().empty());
}

// The root is resolved through a link, whereas links met inside the tree are skipped. A user may
// therefore watch a folder by a link to it.
TEST_F(Scanner, ALinkToAFolderCountsAsTheRoot) {
  test::write_file(root_ / "a", "a");
  fs::create_directory_symlink(root_, tmp_ / "link");
  auto r = scan_folder(*state_, 1, (tmp_ / "link").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->new_items, 1u);
}

TEST_F(Scanner, NewFilesAreHashedAndQueuedWithEveryColumn) {
  // The 5 bytes past three full chunks make the end of the file a partial chunk, so a hash that
  // dropped the tail or restarted between chunks would differ.
  std::string content(3 * HASH_CHUNK_SIZE + 5, 'z');  // several reads
  test::write_file(root_ / "sub" / "deeper" / "big.bin", content);
  test::write_file(root_ / "top.txt", "hello");
  // Only this file gets a chosen time. The big one keeps the time of its writing, so its row also
  // checks that nanoseconds are stored and not rounded to seconds.
  set_mtime(root_ / "top.txt", 1600000000);
  EXPECT_EQ(scan(), (ScanReport{2, 0, 0, 0}));
  auto all = rows(
      "relative_path, local_path, hex(content_hash), file_size, mtime_ns, "
      "remote_file_id, status, last_error, attempts, updated_at");
  ASSERT_EQ(all.size(), 2u);
  // The expected digests are computed here from the content, then upper-cased to match hex() in
  // the query.
  std::string upper_big = sha256_hex(content);
  std::string upper_top = sha256_hex("hello");
  for (auto* h : {&upper_big, &upper_top})
    std::transform(h->begin(), h->end(), h->begin(), ::toupper);
  EXPECT_EQ(all[0], "sub/deeper/big.bin|" + (root_ / "sub/deeper/big.bin").string() + "|" +
                        upper_big + "|" + std::to_string(content.size()) + "|" +
                        std::to_string(mtime_ns(root_ / "sub/deeper/big.bin")) +
                        "|NULL|pending|NULL|0|1970-01-01T00:00:1700000000Z");
  EXPECT_EQ(all[1], "top.txt|" + (root_ / "top.txt").string() + "|" + upper_top +
                        "|5|1600000000000000000|NULL|pending|NULL|0|1970-01-01T00:00:1700000000Z");
}

// A dot folder is passed over with everything below it, and a dangling link is no error. The
// report therefore shows one new file and zeros, although the tree holds many more names.
TEST_F(Scanner, DotNamesAndLinksAreSkippedWithoutBeingCounted) {
  test::write_file(root_ / ".git" / "config", "c");
  test::write_file(root_ / ".git" / "objects" / "ab", "o");
  test::write_file(root_ / ".env", "secret");
  test::write_file(root_ / "sub" / ".hidden", "h");
  test::write_file(root_ / "kept", "k");
  // This file can be reached from the root only through dir-link, so a scanner that followed
  // folder links would report it as a second item.
  test::write_file(tmp_ / "outside" / "o", "o");
  fs::create_symlink(root_ / "kept", root_ / "file-link");
  fs::create_directory_symlink(tmp_ / "outside", root_ / "dir-link");
  fs::create_symlink(tmp_ / "nowhere", root_ / "dangling");
  EXPECT_EQ(scan(), (ScanReport{1, 0, 0, 0}));
  EXPECT_EQ(rows(), std::vector<std::string>{"kept|pending"});
}

TEST_F(Scanner, BackslashesInLinuxNamesStayPartOfTheName) {
  // On Linux a backslash is an ordinary character; turning it into "/" would make "a\b" and
  // "a/b" one item.
  test::write_file(root_ / "a\\b", "1");
  test::write_file(root_ / "a" / "b", "2");
  EXPECT_EQ(scan(), (ScanReport{2, 0, 0, 0}));
  // "/" is byte 0x2F and the backslash 0x5C, so a/b sorts first.
  EXPECT_EQ(rows(), (std::vector<std::string>{"a/b|pending", "a\\b|pending"}));
}

// A name is bytes: kept as they are, a Latin-1 name still names its file, and two names that
// differ only in bytes that are not UTF-8 stay two items instead of queueing each other in turn.
TEST_F(Scanner, NamesThatAreNotUtf8AreStoredAsTheirBytes) {
  // The hex escape ends at the dot because that is no hex digit. A letter from a to f in its place
  // would be taken into the escape.
  test::write_file(root_ / "caf\xE9.txt", "e acute");
  test::write_file(root_ / "caf\xE8.txt", "e grave");
  EXPECT_EQ(scan(), (ScanReport{2, 0, 0, 0}));
  EXPECT_EQ(rows("relative_path, local_path"),
            (std::vector<std::string>{"caf\xE8.txt|" + root_.string() + "/caf\xE8.txt",
                                      "caf\xE9.txt|" + root_.string() + "/caf\xE9.txt"}));
  // Finding both unchanged shows that the stored bytes match the names read from disk again. Had
  // both been turned into one replacement text, they would share a row and differ from it in turn.
  EXPECT_EQ(scan(), (ScanReport{0, 0, 2, 0}));
}

TEST_F(Scanner, ADoneItemWithTheSameTimeIsNotReadAgain) {
  test::write_file(root_ / "f", "v1");
  scan();
  test::claim(*state_, 1);
  ASSERT_TRUE(backup_mark_done(*state_, 1, "remote"));
  int opened = 0;
  // The handler runs when the scanner opens a file, so a count still at zero shows that size and
  // time alone decided.
  env_->on_open([&](const std::string&) { ++opened; });
  // The clock moves on by 100 seconds so that any rewrite of the row would show in updated_at.
  env_->set_time(1700000100);
  EXPECT_EQ(scan(), (ScanReport{0, 0, 1, 0}));
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(rows("status, updated_at"),
            std::vector<std::string>{"done|1970-01-01T00:00:1700000000Z"});

  // Same size and the old time restored after an edit: not hashed, not noticed.
  auto mtime = fs::last_write_time(root_ / "f");
  test::write_file(root_ / "f", "v2");
  fs::last_write_time(root_ / "f", mtime);
  EXPECT_EQ(scan(), (ScanReport{0, 0, 1, 0}));
  EXPECT_EQ(rows("status, remote_file_id"), std::vector<std::string>{"done|remote"});
}

// A different time forces a read, and an equal hash then counts the file as unchanged. The row
// still takes the new mtime_ns, so that a later scan can skip the file by its time again, while
// status and remote_file_id stay.
TEST_F(Scanner, ATouchedDoneFileIsHashedAndStaysDone) {
  test::write_file(root_ / "f", "same");
  scan();
  test::claim(*state_, 1);
  ASSERT_TRUE(backup_mark_done(*state_, 1, "remote"));
  set_mtime(root_ / "f", 1500000000);
  env_->set_time(1700000200);
  EXPECT_EQ(scan(), (ScanReport{0, 0, 1, 0}));
  EXPECT_EQ(
      rows("status, mtime_ns, remote_file_id, updated_at"),
      std::vector<std::string>{"done|1500000000000000000|remote|1970-01-01T00:00:1700000200Z"});
}

TEST_F(Scanner, ChangedContentBringsAnyStatusBackToPending) {
  // Files of earlier passes stay in the root and add to the unchanged count, from 0 in the first
  // pass to 3 in the last. That is why only changed_items is compared below.
  for (std::string status : {"done", "error", "uploading", "pending"}) {
    SCOPED_TRACE(status);
    test::write_file(root_ / status, "before");
    scan();
    test::db_exec(db_file(), "UPDATE backup_item SET status='" + status +
                                 "', attempts=4, "
                                 "last_error='e', remote_file_id='r' WHERE relative_path='" +
                                 status + "'");
    // The size grows from 6 to 13 bytes, so the change is noticed even if both writes fall on the
    // same timestamp.
    test::write_file(root_ / status, "after, longer");
    ScanReport report = scan();
    EXPECT_EQ(report.changed_items, 1u);
    auto row = DbPeek(db_file()).rows(
        "SELECT status, attempts, last_error, remote_file_id, file_size, "
        "hex(content_hash) FROM backup_item WHERE relative_path='" +
        status + "'");
    std::string hash = sha256_hex("after, longer");
    std::transform(hash.begin(), hash.end(), hash.begin(), ::toupper);
    // New content starts a new life for the item: attempts go back to 0, and the old error and
    // remote id are cleared, since they belong to the previous bytes.
    EXPECT_EQ(row, std::vector<std::string>{"pending|0|NULL|NULL|13|" + hash});
  }
}

TEST_F(Scanner, AnyItemWithTheSameSizeAndTimeIsNotReadAndKeepsItsRow) {
  const std::vector<std::string> statuses = {"pending", "uploading", "error", "done"};
  for (const auto& status : statuses) test::write_file(root_ / status, "content of " + status);
  scan();
  for (const auto& status : statuses) {
    // The status is written straight into the database, so the states are set without going
    // through the upload commands.
    test::db_exec(db_file(), "UPDATE backup_item SET status='" + status +
                                 "', attempts=3 WHERE relative_path='" + status + "'");
  }
  auto before = rows("relative_path, status, attempts, mtime_ns, updated_at");
  int opened = 0;
  env_->on_open([&](const std::string&) { ++opened; });
  std::int64_t changes_before = total_changes();
  env_->set_time(1700000400);
  EXPECT_EQ(scan(), (ScanReport{0, 0, 4, 0}));
  EXPECT_EQ(opened, 0);
  // Not even a write of identical values took place, which comparing the rows alone could not
  // show.
  EXPECT_EQ(total_changes(), changes_before);
  EXPECT_EQ(rows("relative_path, status, attempts, mtime_ns, updated_at"), before);

  // A different size with the time put back is read and noticed.
  auto mtime = fs::last_write_time(root_ / "pending");
  // The text grows from 18 to 25 bytes while the time is put back, so size is the only sign of the
  // edit.
  test::write_file(root_ / "pending", "longer content of pending");
  fs::last_write_time(root_ / "pending", mtime);
  EXPECT_EQ(scan(), (ScanReport{0, 1, 3, 0}));
  // Only the changed file was opened; the other three were again settled by size and time.
  EXPECT_EQ(opened, 1);
}

TEST_F(Scanner, UnchangedContentKeepsStatusButMovesItToTheBackOfTheQueue) {
  test::write_file(root_ / "err", "e");
  test::write_file(root_ / "up", "u");
  scan();
  test::db_exec(db_file(),
                "UPDATE backup_item SET status='error', attempts=10 WHERE relative_path='err';"
                "UPDATE backup_item SET status='uploading' WHERE relative_path='up';");
  // Touched without a content change, so each scan hashes them again.
  for (int i = 0; i < 3; ++i) {
    // Each pass needs a time not used before. With a repeated one the second scan would skip the
    // files, and updated_at would stop at the first pass.
    set_mtime(root_ / "err", 1500000000 + i);
    set_mtime(root_ / "up", 1500000000 + i);
    env_->set_time(1700000300 + i);
    EXPECT_EQ(scan(), (ScanReport{0, 0, 2, 0}));
  }
  // The clock ran through 1700000300, 301 and 302, and the rows hold the last value. Status and
  // attempts are as they were set, so a touch neither revives a failed item nor resets its count.
  EXPECT_EQ(rows("relative_path, status, attempts, updated_at"),
            (std::vector<std::string>{"err|error|10|1970-01-01T00:00:1700000302Z",
                                      "up|uploading|0|1970-01-01T00:00:1700000302Z"}));
}

// Items are known by their path, so a renamed file is new even with the same content and time. The
// row of the missing path is neither deleted nor counted in the report.
TEST_F(Scanner, ARemovedOrRenamedFileKeepsItsOldRow) {
  test::write_file(root_ / "old", "x");
  scan();
  fs::rename(root_ / "old", root_ / "new");
  EXPECT_EQ(scan(), (ScanReport{1, 0, 0, 0}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"new|pending", "old|pending"}));
}

TEST_F(Scanner, PerFileFailuresAreCountedAndTheWalkGoesOn) {
  test::write_file(root_ / "a-ok", "1");
  test::write_file(root_ / "b-locked", "2");
  // With two chunks of content and the fault set 10 bytes into the second, the first chunk is read
  // well before the error, so a half-finished hash must be thrown away.
  test::write_file(root_ / "c-broken", std::string(2 * HASH_CHUNK_SIZE, 'c'));
  test::write_file(root_ / "d-refused", "4");
  // A folder that cannot be opened counts as one failure however many files it holds, because
  // inner is never seen.
  test::write_file(root_ / "sub-closed" / "inner", "5");
  test::write_file(root_ / "z-ok", "6");
  ::mkfifo((root_ / "e-pipe").c_str(), 0644);
  ::chmod((root_ / "b-locked").c_str(), 0);
  ::chmod((root_ / "sub-closed").c_str(), 0);
  env_->fail_read((root_ / "c-broken").string(), HASH_CHUNK_SIZE + 10, EIO);
  env_->fail_open((root_ / "d-refused").string(), EBUSY);
  ScanReport report;
  {
    // Mode bits do not stop root, so the two chmod calls count only while permissions are
    // enforced. The block ends that right after the scan.
    test::EnforcePermissions enforce;
    report = scan();
  }
  // locked, broken, refused, the pipe, and the folder that cannot be listed
  EXPECT_EQ(report, (ScanReport{2, 0, 0, 5}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"a-ok|pending", "z-ok|pending"}));

  // A later scan tries again and keeps what it had.
  ::chmod((root_ / "b-locked").c_str(), 0644);
  ::chmod((root_ / "sub-closed").c_str(), 0755);
  // The reopened file and sub-closed/inner are new and the two good files unchanged. The read
  // fault, the open fault and the pipe remain, so injected faults last over several scans.
  EXPECT_EQ(scan(), (ScanReport{2, 0, 2, 3}));
}

TEST_F(Scanner, AFailedReadLeavesTheExistingRowAlone) {
  test::write_file(root_ / "f", "v1");
  scan();
  test::claim(*state_, 1);
  ASSERT_TRUE(backup_mark_done(*state_, 1, "r"));
  test::write_file(root_ / "f", "v2 changed");
  // The new text differs in size from the stored 2 bytes, so the file is opened and the fault is
  // reached. The row keeps the old size, which leaves the difference there for a later scan to
  // find.
  env_->fail_read((root_ / "f").string(), 3, EIO);
  EXPECT_EQ(scan(), (ScanReport{0, 0, 0, 1}));
  EXPECT_EQ(rows("status, remote_file_id, file_size"), std::vector<std::string>{"done|r|2"});
}

TEST_F(Scanner, AFileThatVanishesDuringTheScanIsOneError) {
  test::write_file(root_ / "a", "1");
  test::write_file(root_ / "b", "2");
  test::write_file(root_ / "c", "3");
  // The file is gone between the listing and the open: removed as the scanner reaches it.
  env_->on_open([&](const std::string& path) {
    // The handler runs before the real open, so b has been listed but can no longer be opened. The
    // other two files are unaffected.
    if (path.ends_with("/b")) fs::remove(path);
  });
  EXPECT_EQ(scan(), (ScanReport{2, 0, 0, 1}));
  // A file removed before its metadata is read fails there instead.
  env_->on_open({});
  // scan_file is called directly because a folder scan would not list a file that does not exist.
  auto outcome = scan_file(*state_, 1, root_.string(), (root_ / "gone").string());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "metadata: No such file or directory");
}

TEST_F(Scanner, AFileOutsideTheRootCannotBeScanned) {
  test::write_file(tmp_ / "elsewhere", "x");
  auto outcome = scan_file(*state_, 1, root_.string(), (tmp_ / "elsewhere").string());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "strip_prefix: prefix not found");
  // The root's components, not its characters, must lead the path.
  fs::create_directories(tmp_ / "rootx");
  test::write_file(tmp_ / "rootx" / "f", "x");
  // "rootx/f" starts with the same characters as the root, but its first differing component is
  // "rootx", so it is outside.
  outcome = scan_file(*state_, 1, root_.string(), (tmp_ / "rootx" / "f").string());
  ASSERT_FALSE(outcome);
  // Repeated separators do not matter.
  test::write_file(root_ / "s" / "f", "x");
  outcome = scan_file(*state_, 1, root_.string() + "/", root_.string() + "//s///f");
  ASSERT_TRUE(outcome) << outcome.error();
  // The single row shows two things: the refused files left nothing behind, and the extra slashes
  // were dropped from the stored path, so one file cannot become two items by spelling.
  EXPECT_EQ(rows(), std::vector<std::string>{"s/f|pending"});
}

TEST_F(Scanner, TheLockIsFreeWhileAFileIsRead) {
  test::write_file(root_ / "f", std::string(HASH_CHUNK_SIZE, 'x'));
  // The flag starts false, so the test also fails if the handler never runs. The guard taken in
  // the handler ends with it, before the scanner needs the lock to store the row.
  bool lock_was_free = false;
  env_->on_open([&](const std::string&) {
    auto db = state_->db.lock();  // would deadlock if the scanner held it here
    lock_was_free = db.has_value();
  });
  scan();
  EXPECT_TRUE(lock_was_free);
}

TEST_F(Scanner, InsertsForARemovedFolderFailOnTheForeignKey) {
  test::write_file(root_ / "a", "1");
  test::write_file(root_ / "b", "2");
  // No items exist yet, so the delete itself meets no foreign key. The scan gets the path and id
  // from its caller and still walks the folder; each insert then fails as one counted error.
  test::db_exec(db_file(), "DELETE FROM watched_folder");
  EXPECT_EQ(scan(), (ScanReport{0, 0, 0, 2}));
  EXPECT_TRUE(rows().empty());
}

// Reading the change count before and after shows that no row was touched for a whole folder of
// finished items, so repeated scans do not grow the log with row updates.
TEST_F(Scanner, TwoScansInARowWithoutChangesWriteNothingForDoneItems) {
  for (int i = 0; i < 20; ++i)
    test::write_file(root_ / ("f" + std::to_string(i)), std::to_string(i));
  EXPECT_EQ(scan().new_items, 20u);
  test::db_exec(db_file(), "UPDATE backup_item SET status='done'");
  std::int64_t changes_before = total_changes();
  ScanReport second = scan();
  EXPECT_EQ(second, (ScanReport{0, 0, 20, 0}));
  EXPECT_EQ(total_changes(), changes_before);
}

}  // namespace
}  // namespace qvn::backup

// The start of the backup engine on real files: folder, backup.db, settings, schema, failures.
#include "backup/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "backup/schema.h"
#include "backup/test_support.h"

namespace qvn::backup {
namespace {

using test::DbPeek;
using test::TempDir;
namespace fs = std::filesystem;

// These settings belong to a connection and not to the file, so they are read through the
// program's own one; a DbPeek would show its own values. The lock is taken here, so callers must
// not hold it. An error and an empty result both fail the check on step().
std::int64_t pragma(BackupState& state, const std::string& name) {
  auto db = state.db.lock();
  auto stmt = (*db)->prepare("PRAGMA " + name);
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->step().value_or(false));
  return stmt->column_int64(0);
}

TEST(BackupStore, FirstStartCreatesTheFolderAndAWalDatabase) {
  TempDir tmp;
  // Neither of the two folder levels exists yet, so the start must create the parents as well.
  fs::path app = tmp / "data" / "com.quorvane.cloud";
  auto state = init_backup_state(app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(fs::is_regular_file(app / "backup.db"));
  // SQLite removes the log when the last connection closes normally, so this holds only while
  // state is alive.
  EXPECT_TRUE(fs::exists(app / "backup.db-wal"));
  EXPECT_FALSE(fs::exists(app / "backup-config.json"));  // only its path is recorded
  EXPECT_EQ((*state)->config_path, app / "backup-config.json");
  EXPECT_EQ((*state)->watchers.size(), 0u);
  DbPeek peek(app / "backup.db");
  // WAL mode is recorded in the file itself, which is why a separate connection can see it.
  EXPECT_EQ(peek.text("PRAGMA journal_mode"), "wal");
}

// The folder watcher opens a second connection to the same file. Another process (the tests'
// sqlite3, a backup tool) reading in between must find every write: the second open may not
// drop the locks the first connection holds, or the reader, taking itself for the last one,
// folds the log into the file and removes it under the program.
TEST(BackupStore, ASecondConnectionKeepsTheFirstOnesLocksForOtherProcesses) {
  TempDir tmp;
  auto state = init_backup_state(tmp.path());
  ASSERT_TRUE(state) << state.error();
  // POSIX file locks belong to the process, and closing any descriptor of a file drops all the
  // locks the process has on it. An open that briefly opened and closed the file on its own would
  // thus undo the locks of the first connection.
  auto second = Connection::open((tmp / "backup.db").string());
  ASSERT_TRUE(second) << second.error();
  // The count has to come from another process, because such locks never conflict within one. If
  // the tool cannot be started or prints nothing, the result is an empty string and the comparison
  // fails.
  auto count_elsewhere = [&] {
    const std::string command =
        "sqlite3 '" + (tmp / "backup.db").string() + "' 'SELECT COUNT(*) FROM watched_folder'";
    FILE* out = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (out && !std::fgets(line, sizeof line, out)) line[0] = '\0';
    if (out) ::pclose(out);
    return std::string(line);
  };
  // The lock is kept through the loop. It binds only threads of this program and does not hold up
  // the other process, and each INSERT commits by itself before the reader starts.
  auto db = (*state)->db.lock();
  // The first character of the expected count also ends the path, giving /a1 and /a2, so the rows
  // differ. The second round matters most: had the first reader removed the log on leaving, the
  // second insert would go to a deleted file and the count would stay at 1.
  for (const char* expected : {"1\n", "2\n"}) {
    ASSERT_TRUE(
        (*db)->exec("INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                    "VALUES ('/a" +
                    std::string(expected, 1) + "', 'v', 't')"));
    EXPECT_EQ(count_elsewhere(), expected);
  }
}

TEST(BackupStore, ConnectionRunsWithTheProgramsSettings) {
  TempDir tmp;
  auto state = init_backup_state(tmp.path());
  ASSERT_TRUE(state) << state.error();
  // SQLite leaves foreign keys off unless a connection turns them on. The scanner relies on them
  // to refuse items of a removed folder.
  EXPECT_EQ(pragma(**state, "foreign_keys"), 1);
  // In milliseconds: a statement that meets a lock held by another connection waits up to 5
  // seconds before it gives up.
  EXPECT_EQ(pragma(**state, "busy_timeout"), 5000);
  EXPECT_EQ(pragma(**state, "synchronous"), 2);  // FULL

  // Extended result codes: a UNIQUE violation reports its own code, not plain CONSTRAINT.
  auto db = (*state)->db.lock();
  ASSERT_TRUE(
      (*db)->exec("INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                  "VALUES ('/x', 'v', 't')"));
  sqlite3_stmt* stmt = nullptr;
  // The plain SQLite interface is used here because exec() reports failure as text, while this
  // check needs the numeric code.
  sqlite3_prepare_v2((*db)->raw(),
                     "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                     "VALUES ('/x', 'v', 't')",
                     -1, &stmt, nullptr);
  // The extended code is 19 + 8 * 256 = 2067; without extended codes the step would return the
  // bare 19.
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_CONSTRAINT_UNIQUE);
  // The statement must be finalized before its connection closes, and nothing else here owns it.
  sqlite3_finalize(stmt);
}

TEST(BackupStore, SchemaIsStoredAsTheFourStatementsWithTheirLayout) {
  TempDir tmp;
  ASSERT_TRUE(init_backup_state(tmp.path()));
  DbPeek peek(tmp / "backup.db");
  // SQLite stores a CREATE statement from the object's name on as written, behind a normalized
  // start. "CREATE TABLE IF NOT EXISTS " is 27 characters long, as is the INDEX form, so replacing
  // 27 characters gives the stored text. Any change of blanks or line breaks in the constants
  // shows here.
  EXPECT_EQ(peek.text("SELECT sql FROM sqlite_master WHERE name='watched_folder'"),
            std::string(kCreateWatchedFolder).replace(0, 27, "CREATE TABLE "));
  EXPECT_EQ(peek.text("SELECT sql FROM sqlite_master WHERE name='backup_item'"),
            std::string(kCreateBackupItem).replace(0, 27, "CREATE TABLE "));
  EXPECT_EQ(peek.text("SELECT sql FROM sqlite_master WHERE name='ix_backup_item_status'"),
            std::string(kCreateStatusIndex).replace(0, 27, "CREATE INDEX "));
  EXPECT_EQ(peek.text("SELECT sql FROM sqlite_master WHERE name='ix_backup_item_watched'"),
            std::string(kCreateWatchedIndex).replace(0, 27, "CREATE INDEX "));
  // The two blanks before ON are part of the text that SQLite keeps, so they are checked on their
  // own.
  EXPECT_NE(kCreateStatusIndex.find("ix_backup_item_status  ON"), std::string_view::npos);

  // The table statements: a line per column, eight blanks in, the name padded to 16, a comma at
  // each line's end but the last, the closing parenthesis four blanks in with nothing after it.
  for (std::string_view statement : {kCreateWatchedFolder, kCreateBackupItem}) {
    std::vector<std::string> lines;
    std::string text(statement);
    // The bound is <= so that a text ending in a line break yields a last empty line, which the
    // check of the closing line then rejects. For "a\nb" the starts are 0 and 2, and the loop ends
    // at 4.
    for (std::size_t at = 0, next; at <= text.size(); at = next + 1) {
      next = text.find('\n', at);
      if (next == std::string::npos) next = text.size();
      lines.push_back(text.substr(at, next - at));
    }
    // An opening line, at least one column and a closing line are needed before the lines are
    // looked at one by one.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines.front().ends_with(" ("));
    EXPECT_EQ(lines.back(), "    )");
    // The first and last lines are left out. Writing i + 1 < size instead of subtracting from the
    // size keeps the unsigned arithmetic from wrapping.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& line = lines[i];
      SCOPED_TRACE(line);
      EXPECT_EQ(line.substr(0, 8), "        ");
      EXPECT_NE(line[8], ' ');
      // With 5 lines the columns are 1 to 3, and 3 + 2 = 5 marks the last of them, the one without
      // a comma.
      bool last = i + 2 == lines.size();
      EXPECT_EQ(line.back() == ',', !last);
      // A table constraint has no column name and so no padding to measure.
      if (!line.substr(8).starts_with("UNIQUE(")) {
        std::size_t name_end = line.find(' ', 8);
        // The type must start at position 24: local_path ends at 18 and gets six blanks,
        // vault_folder_id ends at 23 and gets one.
        EXPECT_EQ(line.find_first_not_of(' ', name_end), 8u + 16u);
      }
    }
  }
}

TEST(BackupStore, SecondStartKeepsEveryRowAndFailsNothing) {
  TempDir tmp;
  {
    // The block ends the first state, so the second start opens a database that nothing in the
    // program still holds.
    auto state = init_backup_state(tmp.path());
    ASSERT_TRUE(state);
    test::db_exec(tmp / "backup.db",
                  "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                  "VALUES ('/a', 'v1', 't1');"
                  "INSERT INTO backup_item (watched_id, local_path, relative_path, content_hash, "
                  "file_size, mtime_ns, status, updated_at) VALUES (1, '/a/f', 'f', x'00', 1, 2, "
                  "'done', 't2');");
  }
  auto again = init_backup_state(tmp.path());
  ASSERT_TRUE(again) << again.error();
  DbPeek peek(tmp / "backup.db");
  // The insert names no value for enabled, so the 1 read back is the column's default.
  EXPECT_EQ(
      peek.rows("SELECT id, local_path, vault_folder_id, enabled, added_at FROM watched_folder"),
      std::vector<std::string>{"1|/a|v1|1|t1"});
  // The item is done, a status that the start leaves alone, so even its timestamp must survive.
  EXPECT_EQ(peek.rows("SELECT id, status, updated_at FROM backup_item"),
            std::vector<std::string>{"1|done|t2"});
}

TEST(BackupStore, ItemsLeftUploadingGoBackToPendingWithTheirAttempts) {
  TempDir tmp;
  // The returned state is a temporary that is destroyed at the end of this statement, so the rows
  // below are added with no engine running, as if a previous run had ended.
  ASSERT_TRUE(init_backup_state(tmp.path()));
  test::db_exec(tmp / "backup.db",
                "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                "VALUES ('/a', 'v', 't');"
                "INSERT INTO backup_item (watched_id, local_path, relative_path, content_hash, "
                "file_size, mtime_ns, status, attempts, updated_at) VALUES "
                "(1, '/a/1', '1', x'00', 1, 1, 'pending', 1, 'old'),"
                "(1, '/a/2', '2', x'00', 1, 1, 'uploading', 3, 'old'),"
                "(1, '/a/3', '3', x'00', 1, 1, 'done', 0, 'old'),"
                "(1, '/a/4', '4', x'00', 1, 1, 'error', 10, 'old');");
  auto env = std::make_shared<test::TestEnv>();
  // A known start time tells rows rewritten by the start apart from those still marked 'old'.
  env->set_time(1734000000);
  ASSERT_TRUE(init_backup_state(tmp.path(), env));
  DbPeek peek(tmp / "backup.db");
  // Only the second row changes. At start no upload can be under way, so 'uploading' is a leftover
  // and goes back to the queue. Its 3 attempts stay, so an item that is interrupted again and
  // again does not start counting afresh.
  EXPECT_EQ(
      peek.rows("SELECT relative_path, status, attempts, updated_at FROM backup_item ORDER BY id"),
      (std::vector<std::string>{"1|pending|1|old", "2|pending|3|1970-01-01T00:00:1734000000Z",
                                "3|done|0|old", "4|error|10|old"}));
}

// One way to make the start fail: prepare receives the app path before anything exists there and
// sets up the obstacle, and expected_prefix gives the beginning of the error that must follow.
struct StartFailure {
  const char* name;
  std::function<void(const fs::path& app)> prepare;
  std::function<std::string()> expected_prefix;
};

// gtest finds this function by the argument's type and uses it in its messages; without it a
// failing case would be shown as raw bytes.
void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class BackupStoreFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(BackupStoreFailure, EndsWithTheStepsText) {
  TempDir tmp;
  // The folder is left uncreated so that a case can put a plain file in its place.
  fs::path app = tmp / "app";
  GetParam().prepare(app);
  auto state = init_backup_state(app);
  ASSERT_FALSE(state);
  // Only the beginning is compared, because some messages end in text from the operating system.
  EXPECT_TRUE(state.error().starts_with(GetParam().expected_prefix())) << state.error();
}

// The cases follow the order of the start: folder, open, journal mode, then the schema statements.
// Each obstacle lets the steps before it pass, so the error text shows which step stopped.
INSTANTIATE_TEST_SUITE_P(
    Steps, BackupStoreFailure,
    ::testing::Values(
        StartFailure{"AppDirIsAFile", [](const fs::path& app) { test::write_file(app, "x"); },
                     [] { return std::string("create appdata dir: "); }},
        StartFailure{"DatabaseIsAFolder",
                     [](const fs::path& app) { fs::create_directories(app / "backup.db"); },
                     [] { return std::string("sqlite open: unable to open database file"); }},
        StartFailure{"DatabaseIsNotSqlite",
                     [](const fs::path& app) {
                       test::write_file(app / "backup.db", std::string(4096, 'Z'));
                     },
                     [] { return std::string("pragma journal_mode: file is not a database"); }},
        StartFailure{"FirstStatementFails",
                     [](const fs::path& app) {
                       fs::create_directories(app);
                       // IF NOT EXISTS passes over a table or view of the same name but not over
                       // an index, so this name blocks the first statement.
                       test::db_exec(app / "backup.db",
                                     "CREATE TABLE x(a); CREATE INDEX watched_folder ON x(a);");
                     },
                     [] {
                       return "migration failed (" + std::string(kCreateWatchedFolder) +
                              "): there is already an index named watched_folder";
                     }},
        StartFailure{"ThirdStatementFails",
                     [](const fs::path& app) {
                       fs::create_directories(app);
                       // A view of that name satisfies IF NOT EXISTS, so the second statement does
                       // nothing and succeeds. The index on status is then the first to fail,
                       // since SQLite cannot index a view.
                       test::db_exec(app / "backup.db",
                                     "CREATE VIEW backup_item AS SELECT 1 AS status;");
                     },
                     [] {
                       return "migration failed (" + std::string(kCreateStatusIndex) +
                              "): views may not be indexed";
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackupStore, StatementsBeforeAFailingOneStayApplied) {
  TempDir tmp;
  test::db_exec(tmp / "backup.db", "CREATE VIEW backup_item AS SELECT 1 AS status;");
  ASSERT_FALSE(init_backup_state(tmp.path()));
  DbPeek peek(tmp / "backup.db");
  // The statements do not share a transaction that is undone on failure. What was created stays,
  // and a later start passes over it.
  EXPECT_EQ(peek.integer("SELECT COUNT(*) FROM sqlite_master WHERE name='watched_folder'"), 1);
}

TEST(BackupStore, ReadOnlyDatabaseNotYetInWalEndsStartUp) {
  TempDir tmp;
  // The table makes SQLite write a real file in the default journal mode, so the start still has a
  // switch to WAL to make. That switch changes the file's header and needs write access.
  test::db_exec(tmp / "backup.db", "CREATE TABLE t(a);");
  ::chmod((tmp / "backup.db").c_str(), 0444);
  // Root may write to a 0444 file, so the mode alone would not bring about the failure. The guard
  // stays in force until the end of the test.
  test::EnforcePermissions enforce;
  auto state = init_backup_state(tmp.path());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "pragma journal_mode: attempt to write a readonly database");
}

TEST(BackupStore, ReadOnlyWalDatabaseStartsAndKeepsItsRows) {
  TempDir tmp;
  {
    // This first start turns the file to WAL and creates the schema, so a later one finds nothing
    // that must be written for either step.
    auto state = init_backup_state(tmp.path());
    ASSERT_TRUE(state);
  }
  test::db_exec(tmp / "backup.db",
                "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                "VALUES ('/a', 'v', 't');"
                "INSERT INTO backup_item (watched_id, local_path, relative_path, content_hash, "
                "file_size, mtime_ns, status, updated_at) VALUES "
                "(1, '/a/1', '1', x'00', 1, 1, 'uploading', 'old');");
  ::chmod((tmp / "backup.db").c_str(), 0444);
  test::EnforcePermissions enforce;
  auto state = init_backup_state(tmp.path());
  // The leftover 'uploading' row would normally be reset at this point. That this cannot be stored
  // does not stop the start.
  ASSERT_TRUE(state) << state.error();
  auto db = (*state)->db.lock();
  auto read = (*db)->prepare("SELECT status FROM backup_item");
  ASSERT_TRUE(read && read->step().value_or(false));
  EXPECT_EQ(read->column_text(0), "uploading");  // nothing can be written, so nothing is
  // The refused delete shows that the connection really is read-only; otherwise the unchanged
  // status above would prove little.
  auto write = (*db)->exec("DELETE FROM backup_item");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST(BackupStore, AHolderThatThrowsLeavesASoundConnectionBehind) {
  TempDir tmp;
  auto state = init_backup_state(tmp.path());
  ASSERT_TRUE(state);
  // A holder fails half-way through its unit: a transaction open, a statement mid-step.
  bool thrown = false;
  try {
    auto db = (*state)->db.lock();
    ASSERT_TRUE((*db)->exec("BEGIN"));
    ASSERT_TRUE(
        (*db)->exec("INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                    "VALUES ('/half', 'v', 't')"));
    // Locals are destroyed in reverse order, so during the throw this statement is finalized first
    // and the lock is released after it.
    auto stmt = (*db)->prepare("SELECT id FROM watched_folder");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  ASSERT_TRUE(thrown);
  // The next holder gets the lock, no inherited transaction, and the half unit is gone.
  auto db = (*state)->db.lock();
  ASSERT_TRUE(db) << db.error();
  // Nonzero means that no transaction is open.
  EXPECT_TRUE(sqlite3_get_autocommit((*db)->raw()));
  auto count = (*db)->prepare("SELECT COUNT(*) FROM watched_folder");
  ASSERT_TRUE(count && count->step().value_or(false));
  // The count is 0 because the insert of '/half' was rolled back and not committed by the next
  // holder.
  EXPECT_EQ(count->column_int64(0), 0);
}

// The counterpart of the throwing holder: giving up the lock in the ordinary way rolls nothing
// back, so a transaction may span several holds of the lock.
TEST(BackupStore, ANormalReleaseKeepsAnOpenTransaction) {
  TempDir tmp;
  auto state = init_backup_state(tmp.path());
  ASSERT_TRUE(state);
  {
    auto db = (*state)->db.lock();
    ASSERT_TRUE((*db)->exec("BEGIN"));
  }
  auto db = (*state)->db.lock();
  EXPECT_FALSE(sqlite3_get_autocommit((*db)->raw()));
  // COMMIT fails when no transaction is open, so its success confirms that the BEGIN of the first
  // holder was still in force.
  EXPECT_TRUE((*db)->exec("COMMIT"));
}

// The result is the config file's folder with backup.db added, worked out from the path alone. A
// bare file name has no folder part and gives a relative path.
TEST(BackupStore, WatcherDatabaseLiesBesideTheConfigFile) {
  EXPECT_EQ(watcher_database_path("/a/b/backup-config.json"), "/a/b/backup.db");
  EXPECT_EQ(watcher_database_path("backup-config.json"), "backup.db");
}

// A fixed text of 17 characters is followed by the seconds since 1970, padded with zeros to 10
// digits. Equal width makes text order the same as time order, which lets the database sort these
// strings. Negative times become 0, and longer numbers are not cut.
TEST(BackupStore, TimestampTextSortsAndIsNoCalendarDate) {
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:0000000000Z");
  EXPECT_EQ(format_timestamp(-5), "1970-01-01T00:00:0000000000Z");
  EXPECT_EQ(format_timestamp(7), "1970-01-01T00:00:0000000007Z");
  EXPECT_EQ(format_timestamp(1734000000), "1970-01-01T00:00:1734000000Z");
  EXPECT_EQ(format_timestamp(12345678901), "1970-01-01T00:00:12345678901Z");
  std::string now = now_timestamp();
  // 17 characters of fixed text, 10 digits and the Z make 28. A fatal check is used because the
  // next line relies on these positions.
  ASSERT_EQ(now.size(), 28u);
  std::int64_t secs = std::stoll(now.substr(17, 10));
  std::int64_t real = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The clock is read twice, so the second may have changed in between; a difference of up to 2 is
  // accepted.
  EXPECT_LE(std::llabs(real - secs), 2);
}

}  // namespace
}  // namespace qvn::backup

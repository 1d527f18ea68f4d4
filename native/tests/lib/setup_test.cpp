// The setup step on a real data folder: what it makes, what it registers, how it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup/store.h"
#include "lib/app_fixture.h"
#include "offline/store.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME into a fresh temporary folder, so setup_app builds its data folder there. A
// test plays a restart by destroying one app and making another over the same folder, so what the
// second one sees must have come from disk.
class Setup : public ::testing::Test {
 protected:
  // The last argument overwrites a value already in the environment; with 0 an inherited
  // XDG_DATA_HOME would win and the tests would run on the user's own data.
  void SetUp() override { ::setenv("XDG_DATA_HOME", (tmp_ / "xdg").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  // Only composes the path. Nothing exists there until setup_app, or a test preparing a bad state,
  // creates it.
  fs::path app_dir() const { return tmp_ / "xdg" / "com.quorvane.cloud"; }
  // The folder "w" with one file, picked and watched.
  void watch_folder(shell::App& app) {
    // Written before the folder is watched: this one file becomes the single queued item that the
    // restart tests count.
    test::write_file(tmp_ / "w" / "a", "a");
    test::pick_folder(app, (tmp_ / "w").string());
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails
    // at its own checks.
    ASSERT_TRUE(
        test::call(app, "backup_add_watched",
                   R"({"localPath":")" + (tmp_ / "w").string() + R"(","vaultFolderId":"v"})")
            .ok);
  }

  test::TempDir tmp_;
};

TEST_F(Setup, FirstStartMakesTheFolderTheDatabaseAndTheOfflineFolder) {
  auto app = test::make_app();
  auto r = setup_app(*app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(app_dir() / "backup.db"));
  // Checked while the app is alive, because SQLite normally deletes the -wal file when the last
  // connection closes.
  EXPECT_TRUE(fs::exists(app_dir() / "backup.db-wal"));
  EXPECT_TRUE(fs::is_directory(app_dir() / "offline"));
  EXPECT_FALSE(fs::exists(app_dir() / "backup-config.json"));

  auto* backup = app->state<backup::BackupState>();
  auto* offline = app->state<offline::OfflineStore>();
  ASSERT_NE(backup, nullptr);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(backup->config_path, app_dir() / "backup-config.json");
  EXPECT_EQ(offline->dir, app_dir() / "offline");
  EXPECT_EQ(backup->watchers.size(), 0u);  // no watcher at start-up
}

TEST_F(Setup, SecondStartRunsEveryStepAgainAndKeepsTheRows) {
  {
    // The inner block destroys the first app before the second start, so both checks below read
    // stored rows and files, not memory.
    auto app = test::make_app();
    ASSERT_TRUE(setup_app(*app));
    ASSERT_TRUE(test::call(*app, "offline_pin", R"({"fileId":"f","bytes":[1]})").ok);
    watch_folder(*app);
  }
  auto app = test::make_app();
  auto r = setup_app(*app);
  ASSERT_TRUE(r) << r.error();
  // Still 1: the second start neither loses the queued file nor queues it twice.
  EXPECT_EQ(test::call(*app, "backup_list_watched", "{}").json()[0]["queued"], 1);
  EXPECT_EQ(test::call(*app, "offline_read", R"({"fileId":"f"})").body, "[1]");
  EXPECT_EQ(app->state<backup::BackupState>()->watchers.size(), 0u);  // not restored
}

TEST_F(Setup, ItemsClaimedByAPageThatWentAwayAreHandedOutAgainAfterARestart) {
  {
    auto app = test::make_app();
    ASSERT_TRUE(setup_app(*app));
    watch_folder(*app);
    // The first take claims the item, the reported error releases it with one attempt counted, and
    // the second take claims it again. The third take finds nothing, which shows that a claimed
    // item is withheld until something releases it.
    ASSERT_EQ(test::call(*app, "backup_take_pending", "{}").json().size(), 1u);
    ASSERT_TRUE(test::call(*app, "backup_mark_error", R"({"id":1,"error":"e"})").ok);
    ASSERT_EQ(test::call(*app, "backup_take_pending", "{}").json().size(), 1u);
    EXPECT_EQ(test::call(*app, "backup_take_pending", "{}").body, "[]");
  }
  auto app = test::make_app();
  ASSERT_TRUE(setup_app(*app));
  auto items = test::call(*app, "backup_take_pending", "{}").json();
  ASSERT_EQ(items.size(), 1u);
  // One attempt from the single backup_mark_error; neither the two takes nor the restart adds to
  // it.
  EXPECT_EQ(items[0]["attempts"], 1);  // the attempt count is kept
}

// The folder holds backup.db, the decrypted offline copies and the web view's storage.
TEST_F(Setup, TheDataFoldersAreForTheUserAloneAndExistingOnesAreTightened) {
  // The mask drops the file type bits and keeps permissions plus the setuid, setgid and sticky
  // bits. A path that cannot be read leaves the zeroed struct, so it yields 0 and fails the
  // comparisons.
  auto mode = [](const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  ::umask(022);
  {
    auto app = test::make_app();
    ASSERT_TRUE(setup_app(*app));
  }
  // With umask 022 a folder created with default permissions would be 0755, so 0700 shows that
  // setup narrows it on purpose.
  EXPECT_EQ(mode(app_dir()), 0700u);
  EXPECT_EQ(mode(app_dir() / "offline"), 0700u);
  EXPECT_EQ(mode(app_dir().parent_path()), 0755u);  // the parents are not ours to close

  ::chmod(app_dir().c_str(), 0755);
  ::chmod((app_dir() / "offline").c_str(), 0777);
  // Both folders now exist with wider modes, so this start has to change them, not just create
  // them correctly.
  auto app = test::make_app();
  ASSERT_TRUE(setup_app(*app));
  EXPECT_EQ(mode(app_dir()), 0700u);
  EXPECT_EQ(mode(app_dir() / "offline"), 0700u);
}

// Inside the private folder the files are private too, so a copy taken out of it stays so.
TEST_F(Setup, WhatTheProgramKeepsIsCreatedForTheUserAlone) {
  // A missing file yields 01000, which cannot equal 0600, so absence fails the check too. Both
  // returns must be unsigned for the lambda's return type to be deduced.
  auto mode = [](const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 01000u;  // none there
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  ::umask(022);
  {
    auto app = test::make_app();
    ASSERT_TRUE(setup_app(*app));
    // The pin creates offline/f and the device name creates backup-config.json; without these
    // calls the loop would find neither.
    ASSERT_TRUE(test::call(*app, "offline_pin", R"({"fileId":"f","bytes":[1,2]})").ok);
    ASSERT_TRUE(test::call(*app, "backup_set_device_name", R"({"name":"desk"})").ok);
    // Runs inside the block because -wal and -shm exist only while the database is open.
    for (const char* name :
         {"backup.db", "backup.db-wal", "backup.db-shm", "backup-config.json", "offline/f"}) {
      EXPECT_EQ(mode(app_dir() / name), 0600u) << name;
    }
  }
  // A database made wider before is narrowed at the next start, with its log.
  ::chmod((app_dir() / "backup.db").c_str(), 0644);
  auto app = test::make_app();
  ASSERT_TRUE(setup_app(*app));
  for (const char* name : {"backup.db", "backup.db-wal", "backup.db-shm"}) {
    EXPECT_EQ(mode(app_dir() / name), 0600u) << name;
  }
}

TEST_F(Setup, AFileWhereTheOfflineFolderShouldBeEndsStartUp) {
  test::write_file(app_dir() / "offline", "not a folder");
  auto app = test::make_app();
  auto r = setup_app(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "offline store init: Not a directory");
  // The backup step comes before the offline step, so its state is already in place when the
  // second one fails.
  EXPECT_NE(app->state<backup::BackupState>(), nullptr);  // registered before the failure
  EXPECT_EQ(app->state<offline::OfflineStore>(), nullptr);
}

// One way to spoil the data folder before the first start, with the error setup_app must then
// return.
struct SetupFailure {
  const char* name;
  std::function<void(const fs::path& app_dir)> prepare;
  std::string text;
  bool exact;  // otherwise a prefix
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const SetupFailure& f, std::ostream* os) { *os << f.name; }

class SetupFails : public Setup, public ::testing::WithParamInterface<SetupFailure> {};

// The cases break the backup step, which runs first, so neither state may be registered
// afterwards.
TEST_P(SetupFails, WithTheStepsTextAndNoStates) {
  GetParam().prepare(app_dir());
  auto app = test::make_app();
  std::expected<void, std::string> r;
  {
    // Covers setup_app alone: prepare has already run with full rights, and the result is declared
    // outside so that it outlives the block.
    test::EnforcePermissions enforce;  // file modes hold even when tests run as root
    r = setup_app(*app);
  }
  ASSERT_FALSE(r);
  if (GetParam().exact) {
    EXPECT_EQ(r.error(), GetParam().text);
  } else {
    EXPECT_TRUE(r.error().starts_with(GetParam().text)) << r.error();
  }
  EXPECT_EQ(app->state<backup::BackupState>(), nullptr);
  EXPECT_EQ(app->state<offline::OfflineStore>(), nullptr);
}

// The closing lambda puts the case name into the test name, as in
// Steps/SetupFails.WithTheStepsTextAndNoStates/NotADatabase.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupFails,
    ::testing::Values(
        SetupFailure{
            "NotADatabase",
            [](const fs::path& d) { test::write_file(d / "backup.db", std::string(8192, '#')); },
            "backup state init: pragma journal_mode: file is not a database", true},
        SetupFailure{"ReadOnlyDatabase",
                     [](const fs::path& d) {
                       // A valid database is made first, so the failure is the write needed by the
                       // journal mode and not the file's format.
                       test::db_exec(d / "backup.db", "CREATE TABLE t(a)");
                       ::chmod((d / "backup.db").c_str(), 0444);
                     },
                     "backup state init: pragma journal_mode: attempt to write a readonly database",
                     true},
        SetupFailure{"DataFolderCannotBeMade",
                     [](const fs::path& d) {
                       // The parent exists but allows no writing, so creating the folder inside it
                       // is what fails.
                       fs::create_directories(d.parent_path());
                       ::chmod(d.parent_path().c_str(), 0555);
                     },
                     "backup state init: create appdata dir: Permission denied", true},
        SetupFailure{
            "MigrationFails",
            [](const fs::path& d) {
              // IF NOT EXISTS passes over an existing table, but an index of that name is still an
              // error. The message quotes the whole statement, so only its beginning is compared.
              test::db_exec(d / "backup.db",
                            "CREATE TABLE x(a); CREATE INDEX watched_folder ON x(a);");
            },
            "backup state init: migration failed (CREATE TABLE IF NOT EXISTS watched_folder (\n"
            "        id              INTEGER PRIMARY KEY AUTOINCREMENT,\n",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Setup, AnUnresolvableDataFolderEndsStartUpFirst) {
  auto app = test::make_app("");
  auto r = setup_app(*app);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("resolve appdata dir: ")) << r.error();
  // The path is resolved before anything is created, so not even the parent folder appears.
  EXPECT_FALSE(fs::exists(tmp_ / "xdg"));
}

}  // namespace
}  // namespace qvn

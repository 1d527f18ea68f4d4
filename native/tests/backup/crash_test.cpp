// A process killed in the middle of a scan: the next start opens the database and its rows are
// whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/commands.h"
#include "backup/scan.h"
#include "backup/test_support.h"

namespace qvn::backup {
namespace {

namespace fs = std::filesystem;
using test::DbPeek;

TEST(Crash, AScanKilledHalfWayLeavesAnOpenableDatabaseWithWholeRows) {
  test::TempDir tmp;
  fs::path root = tmp / "root";
  const int files = 400;
  for (int i = 0; i < files; ++i) {
    test::write_file(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)),
                     std::string(256 * 1024, static_cast<char>('a' + i % 26)));
  }
  {
    auto state = init_backup_state(tmp / "app");
    ASSERT_TRUE(state);
    test::db_exec(tmp / "app" / "backup.db",
                  "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) VALUES ('" +
                      root.string() + "', 'v', 't')");
  }

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts like the program and scans until it is killed.
    auto state = init_backup_state(tmp / "app");
    if (!state) ::_exit(2);
    for (;;) (void)scan_folder(**state, 1, root.string());
  }
  bool mid_scan = test::eventually([&] {
    auto n = DbPeek(tmp / "app" / "backup.db").integer("SELECT COUNT(*) FROM backup_item");
    return n > 20 && n < files;
  });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(mid_scan) << "the scan finished before it could be interrupted";
  ASSERT_TRUE(WIFSIGNALED(status));

  auto state = init_backup_state(tmp / "app");
  ASSERT_TRUE(state) << state.error();
  DbPeek peek(tmp / "app" / "backup.db");
  EXPECT_EQ(peek.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(peek.integer("PRAGMA foreign_key_check"), -1);  // no rows: no violations
  std::int64_t kept = peek.integer("SELECT COUNT(*) FROM backup_item");
  EXPECT_GT(kept, 0);
  EXPECT_EQ(peek.integer("SELECT COUNT(*) FROM backup_item WHERE length(content_hash) != 32 "
                         "OR status != 'pending' OR file_size != 262144"),
            0);

  // A scan after the restart completes the set without a duplicate.
  auto report = scan_folder(**state, 1, root.string());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->new_items + report->skipped, static_cast<std::uint64_t>(files));
  EXPECT_EQ(report->new_items, static_cast<std::uint64_t>(files - kept));
  EXPECT_EQ(report->errors, 0u);
  EXPECT_EQ(peek.integer("SELECT COUNT(*) FROM backup_item"), files);
  EXPECT_EQ(peek.integer("SELECT COUNT(DISTINCT relative_path) FROM backup_item"), files);
}

}  // namespace
}  // namespace qvn::backup

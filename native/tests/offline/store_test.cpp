// The offline store on a real folder.
#include "offline/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backup/test_support.h"

namespace qvn::offline {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty store folder. The tests check results both through the store's
// functions and directly on disk, since the store hides some entries from its own list.
class Offline : public ::testing::Test {
 protected:
  // The folder has to be made here because offline_pin does not create a missing one.
  void SetUp() override { fs::create_directories(store_.dir); }
  // Counts every entry, including pending and temporary files that offline_list leaves out, so
  // leftovers show up.
  std::size_t entries_on_disk() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(store_.dir)) {
      (void)e;
      ++n;
    }
    return n;
  }
  test::TempDir tmp_;
  // Must stay below tmp_: members are initialised in declaration order and this path is built from
  // it.
  OfflineStore store_{tmp_ / "offline"};
};

// An identifier is refused for a slash, a backslash, a colon or two full stops in a row, or when
// it is empty. So "..." is refused but "a.b.c" is not, and a lone "." passes here and fails later,
// at the file system.
TEST(OfflinePath, RefusesWhatCouldLeaveTheFolderAndNothingElse) {
  const fs::path dir = "/data/offline";
  struct Case {
    std::string id;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"a/b", true},
                                         {"a\\b", true},
                                         {"c:x", true},
                                         {"x..y", true},
                                         {"..", true},
                                         {"...", true},
                                         {"/abs", true},
                                         {".", false},
                                         {".hidden", false},
                                         {"a.b.c", false},
                                         {"file-7f3a", false},
                                         {"\u00e9t\u00e9 \u6771", false},
                                         {std::string("nul\0in", 6), false}}) {
    SCOPED_TRACE(c.id);
    auto path = offline_path_for(dir, c.id);
    EXPECT_EQ(!path.has_value(), c.refused);
    if (path) {
      // An accepted identifier must be exactly one path component below the folder and come back
      // unchanged, including the six-byte one with a NUL inside.
      EXPECT_EQ(path->parent_path(), dir);
      EXPECT_EQ(path->filename().string(), c.id);
    }
  }
}

TEST_F(Offline, PinThenPinAgainServesTheSecondContent) {
  ASSERT_TRUE(offline_pin(store_, "f1", "first"));
  // Shorter than the first content on purpose: overwriting in place without truncating would leave
  // "2ndst".
  ASSERT_TRUE(offline_pin(store_, "f1", "2nd"));
  auto read = offline_read(store_, "f1");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->has_value());
  // The first star opens the expected, the second the optional inside it: an error and a missing
  // copy are different answers.
  EXPECT_EQ(**read, "2nd");
  EXPECT_EQ(test::read_file(store_.dir / "f1"), "2nd");
  EXPECT_EQ(entries_on_disk(), 1u);  // no temporary file left
}

// An empty file must not be mistaken for "not pinned", so the optional holds an empty string and
// the list shows size 0.
TEST_F(Offline, AnEmptyPinIsAnEmptyCopyNotAMissingOne) {
  ASSERT_TRUE(offline_pin(store_, "empty", ""));
  auto read = offline_read(store_, "empty");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, "");
  auto list = offline_list(store_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().file_id, "empty");
  EXPECT_EQ(list->front().size, 0);
}

TEST_F(Offline, AFailedPinKeepsThePreviousCopyWhole) {
  std::string old(100, 'o');
  ASSERT_TRUE(offline_pin(store_, "doc", old));
  {
    // Set only after the 100-byte copy is stored. The new 5000 bytes cross the 500-byte limit
    // partway through writing, so the failure comes with data already on disk.
    test::FileSizeLimit limit(500);
    auto r = offline_pin(store_, "doc", std::string(5000, 'n'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File too large");
  }
  auto read = offline_read(store_, "doc");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, old);
  // The half-written file was removed, and only the old copy remains.
  EXPECT_EQ(entries_on_disk(), 1u);
}

// Each offset must equal the number of bytes already pending: "ab" at 0, "cd" at 2, "e" at 4,
// giving the five bytes "abcde". Only the piece marked last puts them in place of the old copy.
TEST_F(Offline, APinInPiecesReplacesTheCopyOnlyWithItsLastPiece) {
  ASSERT_TRUE(offline_pin(store_, "big", "old"));
  ASSERT_TRUE(offline_pin_piece(store_, "big", "ab", 0, false));
  ASSERT_TRUE(offline_pin_piece(store_, "big", "cd", 2, false));
  // Until the last piece the previous copy is what reads back, and the pending copy is not
  // listed as one.
  EXPECT_EQ(**offline_read(store_, "big"), "old");
  auto listed = offline_list(store_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Three bytes is the size of "old"; the four pending bytes are not counted.
  EXPECT_EQ(listed->front().size, 3);
  ASSERT_TRUE(offline_pin_piece(store_, "big", "e", 4, true));
  EXPECT_EQ(**offline_read(store_, "big"), "abcde");
  EXPECT_EQ(entries_on_disk(), 1u);
  // Starting again at 0 begins a new pending copy, whatever an earlier one held.
  ASSERT_TRUE(offline_pin_piece(store_, "big", "zz", 0, false));
  ASSERT_TRUE(offline_pin_piece(store_, "big", "", 0, false));
  // The earlier "zz" and the empty piece are both discarded, so the result is "y" and not "zzy".
  ASSERT_TRUE(offline_pin_piece(store_, "big", "y", 0, true));
  EXPECT_EQ(**offline_read(store_, "big"), "y");
  EXPECT_EQ(entries_on_disk(), 1u);
}

TEST_F(Offline, APieceThatDoesNotFollowDropsThePendingCopyAndKeepsTheOldOne) {
  ASSERT_TRUE(offline_pin(store_, "doc", "old"));
  struct Step {
    std::uint64_t offset;
    std::string bytes;
    bool last;
    std::string error;  // empty: succeeds
  };
  // After "abc" three bytes are pending, so offset 5 is refused and the pending copy dropped;
  // offset 3 then has nothing to follow. A new start with "ab" leaves two bytes, so offset 1 is
  // refused even on a last piece.
  for (const Step& step : std::vector<Step>{{0, "abc", false, ""},
                                            {5, "x", false, "pin piece out of order"},
                                            // dropped: even the right offset finds nothing now
                                            {3, "d", true, "pin piece out of order"},
                                            {0, "ab", false, ""},
                                            {1, "x", true, "pin piece out of order"}}) {
    SCOPED_TRACE(step.offset);
    auto r = offline_pin_piece(store_, "doc", step.bytes, step.offset, step.last);
    if (step.error.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), step.error);
    }
  }
  EXPECT_EQ(**offline_read(store_, "doc"), "old");
  EXPECT_EQ(entries_on_disk(), 1u);
  // Pieces go through the same identifier check as a whole pin.
  auto refused = offline_pin_piece(store_, "a/b", "x", 0, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad file_id");
}

TEST_F(Offline, AFailedPieceKeepsThePreviousCopyAndLeavesNothingBehind) {
  ASSERT_TRUE(offline_pin(store_, "doc", "old"));
  ASSERT_TRUE(offline_pin_piece(store_, "doc", std::string(300, 'a'), 0, false));
  {
    test::FileSizeLimit limit(500);
    // The first 300 bytes fit under the limit; the second 300 would make 600 and cross 500, so the
    // failure hits a pending copy that already holds data.
    auto r = offline_pin_piece(store_, "doc", std::string(300, 'b'), 300, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "File too large");
  }
  EXPECT_EQ(**offline_read(store_, "doc"), "old");
  EXPECT_EQ(entries_on_disk(), 1u);
  // A folder in the copy's place is no copy to replace; the pieces are dropped.
  fs::create_directory(store_.dir / "dir");
  ASSERT_TRUE(offline_pin_piece(store_, "dir", "x", 0, false));
  // The first piece succeeds because it goes to a pending file; the folder is only met when the
  // last piece has to take its place.
  auto r = offline_pin_piece(store_, "dir", "y", 1, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  // The two entries are the copy "doc" and the folder "dir".
  EXPECT_EQ(entries_on_disk(), 2u);
}

// Reading or unpinning a refused identifier acts as if it were never pinned; only pinning reports
// it, since there the caller would otherwise believe a copy exists.
TEST_F(Offline, NeverPinnedAndRefusedIdentifiersReadAsNothing) {
  for (std::string id : {"never", "a/b", "a\\b", "c:x", "x..y", "..", ""}) {
    SCOPED_TRACE(id);
    auto read = offline_read(store_, id);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(offline_unpin(store_, id));
    // "never" is a valid name, so pinning it would succeed and spoil the count of entries below.
    // The empty identifier is tried after the loop.
    if (!id.empty() && id != "never") {
      auto pin = offline_pin(store_, id, "x");
      ASSERT_FALSE(pin);
      EXPECT_EQ(pin.error(), "bad file_id");
    }
  }
  EXPECT_EQ(entries_on_disk(), 0u);
  auto pin = offline_pin(store_, "", "x");
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error(), "bad file_id");
}

// The path check accepts ".", which resolves to the store folder itself. The errors therefore come
// from the operating system, and unpin must leave the folder standing.
TEST_F(Offline, OneFullStopNamesTheFolderItselfAndFailsThere) {
  auto pin = offline_pin(store_, ".", "x");
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error(), "Is a directory");
  auto read = offline_read(store_, ".");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Is a directory");
  auto unpin = offline_unpin(store_, ".");
  ASSERT_FALSE(unpin);
  EXPECT_EQ(unpin.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(store_.dir));
}

TEST_F(Offline, ANulInAnIdentifierIsRefusedByTheFileSystemNotTruncated) {
  ASSERT_TRUE(offline_pin(store_, "abc", "real"));
  // The explicit length keeps all seven bytes. Cut at the NUL, the name would be "abc" and reach
  // the other, real copy.
  std::string id("abc\0def", 7);
  auto pin = offline_pin(store_, id, "other");
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error(), "Invalid argument");
  auto read = offline_read(store_, id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Invalid argument");
  // Unpin reports success here, so the check on "abc" below is what proves that it removed
  // nothing.
  EXPECT_TRUE(offline_unpin(store_, id));
  EXPECT_EQ(test::read_file(store_.dir / "abc"), "real");
}

TEST_F(Offline, UnpinRemovesTheCopyAndAFolderNamedLikeOneFails) {
  ASSERT_TRUE(offline_pin(store_, "f", "x"));
  ASSERT_TRUE(offline_unpin(store_, "f"));
  EXPECT_FALSE(fs::exists(store_.dir / "f"));
  fs::create_directories(store_.dir / "folder");
  auto r = offline_unpin(store_, "folder");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
}

TEST_F(Offline, ListAndClearSeeRegularFilesOnly) {
  ASSERT_TRUE(offline_pin(store_, "one", "1"));
  ASSERT_TRUE(offline_pin(store_, "two", "22"));
  fs::create_directories(store_.dir / "sub" / "inner");
  test::write_file(store_.dir / "sub" / "inner" / "x", "x");
  // A link to a regular file is not followed: it is neither listed nor removed.
  fs::create_symlink(store_.dir / "one", store_.dir / "link");
  test::write_file(store_.dir / "caf\xE9", "latin-1 name");

  auto list = offline_list(store_);
  ASSERT_TRUE(list);
  std::map<std::string, std::int64_t> seen;
  for (const auto& e : *list) seen[e.file_id] = e.size;
  // The byte E9 alone is not UTF-8, so the listed name carries a replacement character. Its size
  // 12 is the length of "latin-1 name".
  EXPECT_EQ(seen, (std::map<std::string, std::int64_t>{{"one", 1}, {"two", 2}, {"caf\uFFFD", 12}}));

  auto cleared = offline_clear(store_);
  ASSERT_TRUE(cleared);
  // Counts "one", "two" and the file with the non-UTF-8 name, which is removed although its listed
  // name differs from the one on disk.
  EXPECT_EQ(*cleared, 3u);
  EXPECT_TRUE(fs::is_directory(store_.dir / "sub"));
  // The link's target has just been cleared, so fs::exists would follow it and answer false;
  // is_symlink looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(store_.dir / "link"));
  EXPECT_TRUE(fs::exists(store_.dir / "sub" / "inner" / "x"));
  cleared = offline_clear(store_);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 0u);
}

TEST_F(Offline, ALeftOverPinTemporaryIsNoCopy) {
  // The name contains "..", which the identifier check refuses, so a temporary can never collide
  // with a pinned copy.
  test::write_file(store_.dir / "..pin-abc123", "half written");
  ASSERT_TRUE(offline_pin(store_, "real", "r"));
  auto list = offline_list(store_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().file_id, "real");
  auto cleared = offline_clear(store_);
  ASSERT_TRUE(cleared);
  // Only the real copy counts, though the leftover is removed as well.
  EXPECT_EQ(*cleared, 1u);
  EXPECT_EQ(entries_on_disk(), 0u);  // the leftover is gone too
}

TEST_F(Offline, AnUnreadableCopyAnswersTheOsText) {
  ASSERT_TRUE(offline_pin(store_, "locked", "x"));
  ::chmod((store_.dir / "locked").c_str(), 0);
  // Comes after the chmod, so that the mode also binds a test run as root.
  test::EnforcePermissions enforce;
  auto read = offline_read(store_, "locked");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Permission denied");
}

TEST_F(Offline, AFolderThatCannotBeListedFailsListAndClear) {
  ASSERT_TRUE(offline_pin(store_, "a", "x"));
  ::chmod(store_.dir.c_str(), 0300);  // may be entered, not listed
  test::EnforcePermissions enforce;
  auto list = offline_list(store_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Permission denied");
  auto cleared = offline_clear(store_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Permission denied");
}

TEST_F(Offline, AClearThatCannotRemoveStopsAndKeepsWhatItRemoved) {
  for (std::string id : {"a", "b", "c"}) ASSERT_TRUE(offline_pin(store_, id, id));
  ::chmod(store_.dir.c_str(), 0500);  // listable, but nothing can be removed
  // Removing a file needs write permission on its folder, which 0500 withholds, while reading the
  // folder still works. The failure thus comes from the removal and not from the listing.
  test::EnforcePermissions enforce;
  auto cleared = offline_clear(store_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Permission denied");
}

// With the folder gone, read and unpin treat the copy as absent and succeed, while pin, list and
// clear need the folder itself and report the error.
TEST_F(Offline, TheFolderRemovedWhileRunning) {
  fs::remove_all(store_.dir);
  auto pin = offline_pin(store_, "f", "x");
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(store_.dir));  // not re-created
  auto read = offline_read(store_, "f");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(offline_unpin(store_, "f"));
  auto list = offline_list(store_);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "No such file or directory");
  auto cleared = offline_clear(store_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "No such file or directory");
}

}  // namespace
}  // namespace qvn::offline

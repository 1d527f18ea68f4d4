// The device identity file: its exact layout, the reading rules, and writes that never lose it.
#include "backup/device_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "backup/test_support.h"

namespace qvn::backup {
namespace {

namespace fs = std::filesystem;

// The buffer starts as zeros and gethostname is given one byte less than its size, so even a name
// that is cut off ends in a NUL.
std::string host_name() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// The "app" folder does not exist at the start, so a first save has to create it. tmp_ is declared
// first because file_ is built from it.
class DeviceConfig : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  fs::path file_ = tmp_ / "app" / "backup-config.json";
};

TEST_F(DeviceConfig, AFirstCallWritesANewIdentityInThePrettyLayout) {
  auto config = load_or_init_config(file_);
  ASSERT_TRUE(config) << config.error();
  // The whole text is compared: two blanks of indentation, one after each colon, a fixed order of
  // members and no line break at the end.
  EXPECT_EQ(test::read_file(file_), "{\n  \"device_id\": \"" + config->device_id +
                                        "\",\n  \"device_name\": \"" + default_device_name() +
                                        "\",\n"
                                        "  \"paused\": false,\n  \"last_heartbeat_at\": \"\"\n}");
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
  // Letters are lower case.
  EXPECT_TRUE(std::regex_match(
      config->device_id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST_F(DeviceConfig, IdentifiersAreRandomVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_device_id();
    ASSERT_EQ(id.size(), 36u);
    // Two groups of 8 and 4 digits with their hyphens take 14 characters, so index 14 starts the
    // third group. Five more lead to index 19, the start of the fourth.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(DeviceConfig, TheDefaultNameIsLinuxAndTheHostName) {
  EXPECT_EQ(device_name_for_host("DESK-7"), "Linux \u2014 DESK-7");
  EXPECT_EQ(device_name_for_host("B\u00fcro-PC"), "Linux \u2014 B\u00fcro-PC");
  // The byte FF never occurs in UTF-8. Such a host name is replaced as a whole, not repaired,
  // because the identity file must stay valid UTF-8.
  EXPECT_EQ(device_name_for_host("bad\xFF"), "Linux \u2014 unknown");
  EXPECT_EQ(device_name_for_host(""), "Linux \u2014 unknown");
  // The Windows variable names nothing here.
  ::setenv("COMPUTERNAME", "DESK-7", 1);
  // Compared while the variable is set, so a lookup of it would show as a different name.
  EXPECT_EQ(default_device_name(), device_name_for_host(host_name()));
  ::unsetenv("COMPUTERNAME");
}

TEST_F(DeviceConfig, NonAsciiNamesAreWrittenAsUtf8WithoutEscapes) {
  // The name mixes characters that may stay as they are with the three kinds that JSON requires to
  // be escaped: a quote, a backslash and a control character.
  Config c{"id", "Caf\u00e9 \u6771\u4eac \"q\" \\ \x01", true, "t"};
  ASSERT_TRUE(save_config(file_, c));
  EXPECT_EQ(test::read_file(file_),
            "{\n  \"device_id\": \"id\",\n  \"device_name\": \"Caf\u00e9 \u6771\u4eac \\\"q\\\" "
            "\\\\ \\u0001\",\n  \"paused\": true,\n  \"last_heartbeat_at\": \"t\"\n}");
  auto back = parse_config(test::read_file(file_));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->device_name, c.device_name);
}

struct ReadCase {
  // Also used as the name of the test case, so it may hold only letters and digits and must be
  // unique within the list.
  const char* name;
  std::string text;
  bool readable;
};

// GoogleTest finds this function by the type of its argument and prints the case name. Without it
// a failure would show the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class DeviceConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DeviceConfigRead, FollowsTheReadingRules) {
  EXPECT_EQ(parse_config(GetParam().text).has_value(), GetParam().readable);
}

// The id and the name are required; paused and the heartbeat may be absent, but null or another
// type is refused. A known member given twice makes the text unreadable, while unknown members are
// ignored even when repeated. After the object only white space may follow.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeviceConfigRead,
    ::testing::Values(
        ReadCase{"Full",
                 R"({"device_id":"a","device_name":"b","paused":true,"last_heartbeat_at":"x"})",
                 true},
        ReadCase{"OptionalMembersMissing", R"({"device_id":"a","device_name":"b"})", true},
        ReadCase{"ExtraMember", R"({"device_id":"a","device_name":"b","extra":[1,{"x":null}]})",
                 true},
        ReadCase{"ExtraMemberTwice", R"({"device_id":"a","device_name":"b","x":1,"x":2})", true},
        ReadCase{"TrailingWhiteSpace", "{\"device_id\":\"a\",\"device_name\":\"b\"}\n\t ", true},
        ReadCase{"NoId", R"({"device_name":"b"})", false},
        ReadCase{"NoName", R"({"device_id":"a"})", false},
        ReadCase{"IdTwice", R"({"device_id":"a","device_name":"b","device_id":"c"})", false},
        ReadCase{"PausedTwice",
                 R"({"device_id":"a","device_name":"b","paused":true,"paused":false})", false},
        ReadCase{"NullHeartbeat", R"({"device_id":"a","device_name":"b","last_heartbeat_at":null})",
                 false},
        ReadCase{"NullPaused", R"({"device_id":"a","device_name":"b","paused":null})", false},
        ReadCase{"PausedAsText", R"({"device_id":"a","device_name":"b","paused":"true"})", false},
        ReadCase{"IdAsNumber", R"({"device_id":1,"device_name":"b"})", false},
        ReadCase{"TextAfterTheValue", R"({"device_id":"a","device_name":"b"} {})", false},
        ReadCase{"NotAnObject", R"(["a","b",false,""])", false},
        ReadCase{"InvalidJson", R"({"device_id":"a",)", false}, ReadCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceConfig, AReadableFileIsNeverRewrittenByReads) {
  // This text is compact and lacks the optional members, so any rewrite would change it into the
  // indented layout with all four. They are filled in only in the returned value, as false and an
  // empty text.
  test::write_file(file_, R"({"device_id":"keep","device_name":"mine"})");
  auto before = fs::last_write_time(file_);
  for (int i = 0; i < 3; ++i) {
    auto c = load_or_init_config(file_);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->device_id, "keep");
    EXPECT_FALSE(c->paused);
    EXPECT_EQ(c->last_heartbeat_at, "");
  }
  EXPECT_EQ(fs::last_write_time(file_), before);
  EXPECT_EQ(test::read_file(file_), R"({"device_id":"keep","device_name":"mine"})");
}

TEST_F(DeviceConfig, AnUnreadableFileIsReplacedByANewIdentity) {
  // The JSON is valid and has an id, but the null heartbeat breaks a reading rule. Nothing is
  // saved from such a file: the id is replaced too.
  test::write_file(file_, R"({"device_id":"old","device_name":"x","last_heartbeat_at":null})");
  auto c = load_or_init_config(file_);
  ASSERT_TRUE(c);
  EXPECT_NE(c->device_id, "old");
  // The returned identity must be the stored one, or the device would have another id at the next
  // start.
  EXPECT_EQ(parse_config(test::read_file(file_))->device_id, c->device_id);
}

TEST_F(DeviceConfig, AFailedWriteKeepsTheOldIdentityWhole) {
  Config old{"11111111-2222-4333-8444-555555555555", std::string(300, 'n'), false, ""};
  ASSERT_TRUE(save_config(file_, old));
  std::string before = test::read_file(file_);
  Config renamed = old;
  renamed.device_name = std::string(600, 'm');
  {
    // The name alone has 600 bytes, so the write must fail partway. The limit ends with this
    // block, before the file is read again.
    test::FileSizeLimit limit(200);  // the new text cannot be written whole
    auto r = save_config(file_, renamed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "write config: File too large");
  }
  // Writing straight into the file would have cut off the old text before the failure. It survives
  // only if the new text is completed elsewhere before it takes the place of the old.
  EXPECT_EQ(test::read_file(file_), before);
  auto again = load_or_init_config(file_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->device_id, old.device_id);
  // No temporary file is left behind.
  std::size_t entries = 0;
  // The identity file is the only entry allowed in its folder, so a partly written helper file
  // must be removed when the write fails.
  for (const auto& e : fs::directory_iterator(file_.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(DeviceConfig, SaveFailuresNameTheirStep) {
  // A plain file stands where the parent folder should be, so creating that folder fails. Only the
  // start of the message is checked, which names the step.
  test::write_file(tmp_ / "blocker", "x");
  auto r = save_config(tmp_ / "blocker" / "backup-config.json", Config{"a", "b", false, ""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("mkdir config parent: ")) << r.error();

  fs::create_directories(tmp_ / "closed");
  ::chmod((tmp_ / "closed").c_str(), 0555);
  {
    // Mode 0555 lets the folder be entered but not written to, though not for root, hence the
    // guard. It covers just the call under test.
    test::EnforcePermissions enforce;
    r = save_config(tmp_ / "closed" / "backup-config.json", Config{"a", "b", false, ""});
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write config: Permission denied");

  // load_or_init_config fails only when saving the new identity fails.
  {
    test::EnforcePermissions enforce;
    // There is no file to read here, so a new identity is made and its save fails. The caller gets
    // that error rather than an identity that was never stored.
    auto c = load_or_init_config(tmp_ / "closed" / "backup-config.json");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "write config: Permission denied");
  }
  // A folder already has the name of the identity file, and a file cannot replace it. The parent
  // exists, so the failure belongs to the write step and not to mkdir.
  fs::create_directories(tmp_ / "dir-in-the-way" / "backup-config.json");
  r = save_config(tmp_ / "dir-in-the-way" / "backup-config.json", Config{"a", "b", false, ""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write config: Is a directory");
}

TEST_F(DeviceConfig, APathWithoutAFolderPartIsWrittenWhereTheProcessRuns) {
  auto cwd = fs::current_path();
  fs::current_path(tmp_.path());
  auto r = save_config("backup-config.json", Config{"a", "b", false, ""});
  // The working folder belongs to the whole process, so it is restored before the assertions. A
  // failing ASSERT would otherwise leave later tests in the temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(tmp_ / "backup-config.json"));
}

}  // namespace
}  // namespace qvn::backup

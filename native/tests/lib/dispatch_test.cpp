// The dispatcher through `invoke_handler`: JSON in, JSON out, on a real data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/app_fixture.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using Dispatch = test::AppTest;

// A plain list that is kept by hand: nothing below compares it with the dispatcher's own table, so
// a new command has to be added here to be covered by the test that follows.
const std::vector<std::string> kAllCommands = {"backup_device_info",     "backup_set_device_name",
                                               "backup_list_watched",    "backup_add_watched",
                                               "backup_remove_watched",  "backup_set_enabled",
                                               "backup_status",          "backup_retry_failed",
                                               "backup_scan_now",        "backup_take_pending",
                                               "backup_mark_done",       "backup_mark_error",
                                               "backup_read_file_bytes", "offline_pin",
                                               "offline_read",           "offline_unpin",
                                               "offline_list",           "offline_clear"};

// Runs the names one after another on a single app, so later commands see what earlier ones left
// behind. The payload is an empty object, which is enough to show that a name is known, because
// the checks look at whether a reply came and not at what it says.
TEST_F(Dispatch, EachOfTheEighteenNamesIsHandledAndAnsweredOnce) {
  for (const std::string& name : kAllCommands) {
    SCOPED_TRACE(name);
    Answer a = run(name, "{}");
    // `ok` is left out on purpose of these checks: with "{}" `offline_pin` is refused for its
    // missing `fileId`, and that refusal still counts as handled and answered.
    EXPECT_TRUE(a.handled);
    EXPECT_TRUE(a.answered);
  }
}

// The lookup must not trim, fold case, accept a prefix or stop at a NUL. An unknown name has to
// come back unhandled and without a reply, since a reply here would take the place of the shell's
// own error.
TEST_F(Dispatch, NamesMatchByteForByte) {
  // The NUL entry needs its explicit length: "backup_status" has 13 characters and the NUL is the
  // 14th. Built from the bare literal, the string would end before the NUL and equal a real
  // command name, so the test would fail.
  const std::vector<std::string> not_commands = {"backup_status ",
                                                 " backup_status",
                                                 "Backup_status",
                                                 "BACKUP_STATUS",
                                                 "backup_statu",
                                                 "backup_statuss",
                                                 "backup-status",
                                                 "backupStatus",
                                                 "status",
                                                 "",
                                                 std::string("backup_status\0", 14),
                                                 "offline_list\n",
                                                 "plugin:backup|status"};
  for (const std::string& name : not_commands) {
    SCOPED_TRACE(name);
    Answer a = run(name, "{}");
    EXPECT_FALSE(a.handled);
    EXPECT_FALSE(a.answered);  // left to the shell's not-found error
  }
}

// One row of the argument table: a single call and the one reply it must get. `ok` decides how
// `expect` is read, so the two have to be changed together.
struct ArgCase {
  const char* command;
  // A `std::string` rather than a C string, because one row sends a payload that begins with a NUL
  // byte and needs its length kept.
  std::string body;
  // True hands `body` over as a raw-bytes payload; false hands it over as JSON text.
  bool raw;
  bool ok;
  std::string expect;  // the reply's JSON text when ok, the failure text otherwise
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `ArgCase`. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.body; }

// The fixture is already a GoogleTest test class, so the parameter comes in through
// `WithParamInterface`; deriving from `TestWithParam` as well would bring in a second `Test` base.
class DispatchArgs : public test::AppTest, public ::testing::WithParamInterface<ArgCase> {};

// GoogleTest builds a new fixture for each row, so no row depends on what another one stored.
TEST_P(DispatchArgs, ExtractsOrRefusesBeforeTheBodyRuns) {
  const ArgCase& c = GetParam();
  Answer a = run(c.command, c.body, c.raw);
  // These two stop the row at once, because without a reply there is no body or error text to
  // compare.
  ASSERT_TRUE(a.handled);
  ASSERT_TRUE(a.answered);
  // This one lets the row go on, and prints the body so that an unexpected refusal shows its
  // reason.
  EXPECT_EQ(a.ok, c.ok) << a.body;
  // The branch follows the expected outcome, not the actual one. A success is compared as raw
  // reply text, so key order and spacing count too.
  if (c.ok) {
    EXPECT_EQ(a.body, c.expect);
  } else {
    EXPECT_EQ(a.error(), c.expect);
  }
  // A refused offline call writes nothing.
  if (!c.ok) {
    // The folder has to exist by now, since `is_empty` without an error code throws on a missing
    // path. The check also covers refusals that come from the command itself, such as the lone
    // piece at offset 4.
    EXPECT_TRUE(fs::is_empty(app_dir() / "offline"));
  }
}

// The prefix names the argument at fault and the row adds the reason. It also serves rows where
// the whole payload is unusable: `fileId` is the first argument `offline_pin` asks for, so it is
// the one named when the payload is raw bytes, broken JSON or an array.
const std::string kPin = "invalid args `fileId` for command `offline_pin`: ";
const std::string kBytes = "invalid args `bytes` for command `offline_pin`: ";
// `limit` is optional, yet it is still named when the payload cannot be read as arguments. An
// empty body is different: it counts as no arguments, and the call succeeds.
const std::string kLimit = "invalid args `limit` for command `backup_take_pending`: ";
// The id rows sit on both sides of the 64-bit limit: -9223372036854775808 is accepted and
// 9223372036854775808 is refused. The accepted ids match no watched folder in a fresh app, which
// shows that removing an unknown id answers null and is not an error.
const std::string kId = "invalid args `id` for command `backup_remove_watched`: ";

// Positions in the syntax errors are byte offsets counted from zero. `{"fileId": "a", ` is 16
// bytes long, so its end is reported at byte 16. In `{"fileId":"a","bytes":[1]} x` the object
// closes at byte 25, a blank follows at 26, and the stray x is at 27. Numbers are quoted in the
// messages as they were written, so 1.0 and 1e2 must not come back normalised.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchArgs,
    ::testing::Values(
        // keys are case-sensitive: a lower-case "fileid" is a missing key
        ArgCase{"offline_pin", R"({"fileid":"a","bytes":[1]})", false, false,
                kPin + "missing required key"},
        ArgCase{"offline_pin", R"({"bytes":[1]})", false, false, kPin + "missing required key"},
        ArgCase{"offline_pin", R"({"fileId":null,"bytes":[1]})", false, false,
                kPin + "expected a string, found null"},
        ArgCase{"offline_pin", R"({"fileId":7,"bytes":[1]})", false, false,
                kPin + "expected a string, found a number"},
        ArgCase{"offline_pin", R"({"fileId":"a"})", false, false, kBytes + "missing required key"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":"AQI="})", false, false,
                kBytes + "expected an array of byte values, found a string"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[0,255,256]})", false, false,
                kBytes + "expected a byte value 0 to 255 at index 2, found 256"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[-1]})", false, false,
                kBytes + "expected a byte value 0 to 255 at index 0, found -1"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1.0]})", false, false,
                kBytes + "expected a byte value 0 to 255 at index 0, found 1.0"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1,"2"]})", false, false,
                kBytes + "expected a byte value 0 to 255 at index 1, found a string"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[[1]]})", false, false,
                kBytes + "expected a byte value 0 to 255 at index 0, found an array"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1000]})", false, false,
                kBytes + "expected a byte value 0 to 255 at index 0, found 1000"},
        // a raw-bytes payload, invalid JSON, or a value that is no object
        ArgCase{"offline_pin", "\x01\x02\x03", true, false,
                kPin + "the payload is raw bytes, not a JSON object of arguments"},
        ArgCase{"offline_pin", R"({"fileId": "a", )", false, false,
                kPin + "the arguments are not valid JSON (unexpected end of input at byte 16)"},
        ArgCase{"offline_pin", R"(["fileId","a"])", false, false,
                kPin + "the arguments are not a JSON object"},
        ArgCase{
            "offline_pin", R"({"fileId":"a","bytes":[1]} x)", false, false,
            kPin + "the arguments are not valid JSON (unexpected text after the value at byte 27)"},
        // the optional limit: absent, null, a string, a fraction, an exponent
        ArgCase{"backup_take_pending", "{}", false, true, "[]"},
        ArgCase{"backup_take_pending", "", false, true, "[]"},
        ArgCase{"backup_take_pending", R"({"limit":null})", false, true, "[]"},
        ArgCase{"backup_take_pending", R"({"limit":2})", false, true, "[]"},
        ArgCase{"backup_take_pending", R"({"limit":-1})", false, true, "[]"},
        ArgCase{"backup_take_pending", R"({"limit":"2"})", false, false,
                kLimit + "expected an integer, found a string"},
        ArgCase{"backup_take_pending", R"({"limit":3.5})", false, false,
                kLimit + "expected an integer written without fraction or exponent, found 3.5"},
        ArgCase{"backup_take_pending", R"({"limit":2.0})", false, false,
                kLimit + "expected an integer written without fraction or exponent, found 2.0"},
        ArgCase{"backup_take_pending", R"({"limit":1e2})", false, false,
                kLimit + "expected an integer written without fraction or exponent, found 1e2"},
        ArgCase{"backup_take_pending", R"({"limit":true})", false, false,
                kLimit + "expected an integer, found a boolean"},
        ArgCase{"backup_take_pending", "\x01", true, false,
                kLimit + "the payload is raw bytes, not a JSON object of arguments"},
        // integers: fractions and the 64-bit range
        ArgCase{"backup_remove_watched", R"({"id":3.5})", false, false,
                kId + "expected an integer written without fraction or exponent, found 3.5"},
        ArgCase{"backup_remove_watched", R"({"id":"3"})", false, false,
                kId + "expected an integer, found a string"},
        ArgCase{"backup_remove_watched", R"({"id":9223372036854775808})", false, false,
                kId + "integer 9223372036854775808 is out of the signed 64-bit range"},
        ArgCase{"backup_remove_watched", R"({"id":-9223372036854775808})", false, true, "null"},
        ArgCase{"backup_remove_watched", R"({"id":-0})", false, true, "null"},
        ArgCase{"backup_set_enabled", R"({"id":1,"enabled":"true"})", false, false,
                "invalid args `enabled` for command `backup_set_enabled`: expected a boolean, "
                "found a string"},
        ArgCase{"backup_set_enabled", R"({"id":1,"enabled":1})", false, false,
                "invalid args `enabled` for command `backup_set_enabled`: expected a boolean, "
                "found a number"},
        ArgCase{"backup_set_enabled", R"({"enabled":true})", false, false,
                "invalid args `id` for command `backup_set_enabled`: missing required key"},
        // the first failing argument, in the table's order, is the one named
        ArgCase{"backup_add_watched", R"({})", false, false,
                "invalid args `localPath` for command `backup_add_watched`: missing required key"},
        ArgCase{"backup_add_watched", R"({"localPath":"/x"})", false, false,
                "invalid args `vaultFolderId` for command `backup_add_watched`: missing required "
                "key"},
        ArgCase{"backup_mark_done", R"({"id":1,"remoteFileID":"r"})", false, false,
                "invalid args `remoteFileId` for command `backup_mark_done`: missing required key"},
        // extra members are ignored; commands without arguments ignore the payload
        ArgCase{"offline_list", R"({"limit":5,"x":{"deep":[1,2,{"y":null}]}})", false, true, "[]"},
        ArgCase{"offline_list", std::string("\x00\x01", 2), true, true, "[]"},
        ArgCase{"backup_status", R"({"id":"nonsense"})", false, true,
                R"({"online":true,"paused":false,"in_flight":0,"pending":0,"done":0,"error":0})"},
        ArgCase{"offline_read", R"({"fileId":"nothing","bytes":"ignored"})", false, true, "null"},
        // the command's own checks answer after the arguments were accepted
        ArgCase{"backup_add_watched", R"({"localPath":"  ","vaultFolderId":""})", false, false,
                "local_path required"},
        ArgCase{"backup_set_device_name", R"({"name":" "})", false, false,
                "name must be 1..=120 chars"},
        ArgCase{"offline_pin", R"({"fileId":"a/b","bytes":[1]})", false, false, "bad file_id"},
        // a pin in pieces: the optional offset and last, checked like every other argument
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1],"offset":"0"})", false, false,
                "invalid args `offset` for command `offline_pin`: expected an integer, found a "
                "string"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1],"offset":-1})", false, false,
                "invalid args `offset` for command `offline_pin`: must not be negative"},
        ArgCase{
            "offline_pin", R"({"fileId":"a","bytes":[1],"offset":0,"last":1})", false, false,
            "invalid args `last` for command `offline_pin`: expected a boolean, found a number"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1],"offset":4,"last":true})", false, false,
                "pin piece out of order"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1],"offset":null,"last":null})", false,
                true, "null"},
        ArgCase{"offline_pin", R"({"fileId":"a","bytes":[1],"offset":0})", false, true, "null"}));

// The offset of a piece has to equal the number of bytes already received: two bytes at 0, then
// one at 2, then one at 3.
TEST_F(Dispatch, APinInPiecesBecomesTheCopyWithItsLastPiece) {
  ASSERT_TRUE(run("offline_pin", R"({"fileId":"p","bytes":[1,2],"offset":0,"last":false})").ok);
  // Until the last piece arrives, a read answers as if nothing were pinned, so a half-sent copy
  // cannot be taken for a whole one.
  EXPECT_EQ(run("offline_read", R"({"fileId":"p"})").body, "null");
  ASSERT_TRUE(run("offline_pin", R"({"fileId":"p","bytes":[3],"offset":2,"last":false})").ok);
  // This piece leaves out `last`, and the reads below show that leaving it out completes the copy.
  ASSERT_TRUE(run("offline_pin", R"({"fileId":"p","bytes":[4],"offset":3})").ok);
  EXPECT_EQ(run("offline_read", R"({"fileId":"p"})").body, "[1,2,3,4]");
  // One entry with the joined size: the pieces leave no entries of their own in the list.
  EXPECT_EQ(run("offline_list", "{}").body, R"([{"file_id":"p","size":4}])");
}

TEST_F(Dispatch, KeysWithEscapesAndRepeatedKeysAreReadLikeAParsedObject) {
  Answer pin = run("offline_pin", R"({"file\u0049d":"a","bytes":[1],"bytes":[7,8]})");
  ASSERT_TRUE(pin.ok) << pin.body;
  EXPECT_EQ(pin.body, "null");
  EXPECT_EQ(run("offline_read", R"({"fileId":"a"})").body, "[7,8]");
  // Escapes inside text values are decoded.
  ASSERT_TRUE(run("offline_pin", R"({"fileId":"\u00e9t\u00e9","bytes":[]})").ok);
  // Here the literal is not raw, so the compiler itself produces the accented letters, while the
  // call above left that to the JSON reader. The stored file carries the decoded id as its name.
  EXPECT_TRUE(fs::exists(app_dir() / "offline" / "\u00e9t\u00e9"));
}

TEST_F(Dispatch, BytesCrossAsListsOfNumbersInBothDirections) {
  // Builds the compact text "[0,1,2,...,255]", which serves both as the source of the input and as
  // the exact reply expected from the read.
  std::string all = "[";
  for (int b = 0; b < 256; ++b) all += (b ? "," : "") + std::to_string(b);
  all += "]";
  // The brackets are cut off and new ones with blanks around them put on, so the input is spaced
  // while the reply must be compact again.
  Answer pin = run("offline_pin",
                   R"({"fileId":"all", "bytes": [ )" + all.substr(1, all.size() - 2) + " ] }");
  ASSERT_TRUE(pin.ok) << pin.body;
  std::string stored = test::read_file(app_dir() / "offline" / "all");
  ASSERT_EQ(stored.size(), 256u);
  // The cast matters where `char` is signed: a stored byte 200 would otherwise compare as -56.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<unsigned char>(stored[b]), b);
  EXPECT_EQ(run("offline_read", R"({"fileId":"all"})").body, all);

  // An empty copy and an absent one must stay distinct: "[]" means pinned with no bytes, "null"
  // means there is no copy.
  ASSERT_TRUE(run("offline_pin", R"({"fileId":"empty","bytes":[]})").ok);
  EXPECT_EQ(run("offline_read", R"({"fileId":"empty"})").body, "[]");
  EXPECT_EQ(run("offline_read", R"({"fileId":"never"})").body, "null");
  // An id with two dots inside gets the same null as an id that was not pinned, not an error.
  EXPECT_EQ(run("offline_read", R"({"fileId":"x..y"})").body, "null");
}

// Takes one file through the whole backup cycle and then tries the device and offline commands.
// The steps build on each other: the folder and its one item both have id 1, and the counts in
// later replies depend on the earlier calls.
TEST_F(Dispatch, RecordsComeBackWithSnakeCaseKeysInOrder) {
  fs::path root = tmp_ / "photos";
  test::write_file(root / "sub" / "a.jpg", "abc");
  // Both tests that add a folder successfully pick it first; keep this call ahead of
  // `backup_add_watched`.
  test::pick_folder(*app_, root.string());
  // The arguments are built with nlohmann because the path is known only at run time and has to be
  // escaped correctly.
  Answer added = run("backup_add_watched",
                     nlohmann::json{{"localPath", root.string()}, {"vaultFolderId", "v-1"}}.dump());
  ASSERT_TRUE(added.ok) << added.body;
  // The reply is the id of the new folder, and the scan and removal below pass the same 1.
  EXPECT_EQ(added.body, "1");

  // Works on `ordered_json`, which keeps members in the order of the text. Plain `nlohmann::json`
  // sorts its keys and would hide a change of order.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  };
  Answer list = run("backup_list_watched");
  auto folders = list.ordered();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(keys(folders[0]),
            (std::vector<std::string>{"id", "local_path", "vault_folder_id", "enabled", "added_at",
                                      "queued", "done", "error"}));
  EXPECT_EQ(folders[0]["local_path"], root.string());
  EXPECT_EQ(folders[0]["enabled"], true);
  // Adding the folder has already queued the file in its subfolder, before any scan was asked for.
  EXPECT_EQ(folders[0]["queued"], 1);

  Answer scan = run("backup_scan_now", R"({"id":1})");
  // The file is unchanged since it was queued, so the scan counts it as skipped and does not queue
  // it a second time.
  EXPECT_EQ(scan.body, R"({"new_items":0,"changed_items":0,"skipped":1,"errors":0})");

  Answer taken = run("backup_take_pending", R"({"limit":2})");
  auto items = taken.ordered();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(keys(items[0]), (std::vector<std::string>{
                                "id", "watched_id", "local_path", "relative_path",
                                "vault_folder_id", "file_size", "content_hash_hex", "attempts"}));
  // The path is relative to the watched folder and keeps the subfolder.
  EXPECT_EQ(items[0]["relative_path"], "sub/a.jpg");
  EXPECT_EQ(items[0]["content_hash_hex"],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(items[0]["file_size"], 3);

  // These are the character codes of "abc", the content written at the start.
  EXPECT_EQ(run("backup_read_file_bytes", R"({"id":1})").body, "[97,98,99]");
  EXPECT_EQ(run("backup_mark_error", R"({"id":1,"error":"network"})").body, "null");
  // After one error the item is offered again, so a single failure does not take it out of the
  // queue. The call also shows that the payload may be left out.
  ASSERT_EQ(run("backup_take_pending").json().size(), 1u);
  EXPECT_EQ(run("backup_mark_done", R"({"id":1,"remoteFileId":"r-1"})").body, "null");
  // Nothing is left in the error state once the item is done, so there is nothing to retry.
  EXPECT_EQ(run("backup_retry_failed").body, "0");
  EXPECT_EQ(run("backup_status").body,
            R"({"online":true,"paused":false,"in_flight":0,"pending":0,"done":1,"error":0})");

  Answer device = run("backup_device_info");
  EXPECT_EQ(keys(device.ordered()),
            (std::vector<std::string>{"device_id", "device_name", "paused"}));
  EXPECT_EQ(run("backup_set_device_name", R"({"name":"  Work  "})").body, "null");
  // The blanks around the name were trimmed before it was stored.
  EXPECT_EQ(run("backup_device_info").json()["device_name"], "Work");

  ASSERT_TRUE(run("offline_pin", R"({"fileId":"f1","bytes":[1,2,3]})").ok);
  EXPECT_EQ(run("offline_list").body, R"([{"file_id":"f1","size":3}])");
  EXPECT_EQ(run("offline_unpin", R"({"fileId":"f1"})").body, "null");
  ASSERT_TRUE(run("offline_pin", R"({"fileId":"f2","bytes":[1]})").ok);
  // The reply is the number of copies removed. `f1` was unpinned before, so just `f2` is counted.
  EXPECT_EQ(run("offline_clear").body, "1");
  EXPECT_EQ(run("backup_remove_watched", R"({"id":1})").body, "null");
}

// The rows go straight into the database because such a path cannot arrive as JSON: the reader
// refuses text that is not valid UTF-8. The cast stores the bytes unchanged as text, ending in FF,
// a byte that does not occur in UTF-8.
TEST_F(Dispatch, FailureTextsAreJsonStringsEvenForIllFormedPaths) {
  // A row whose path is not valid UTF-8 (written by an older or damaged client).
  test::db_exec(app_dir() / "backup.db",
                "INSERT INTO watched_folder (local_path, vault_folder_id, added_at) "
                "VALUES ('/w', 'v', 't');"
                "INSERT INTO backup_item (watched_id, local_path, relative_path, content_hash, "
                "file_size, mtime_ns, status, updated_at) VALUES "
                "(1, CAST(x'2f6e6f2fff' AS TEXT), 'x', x'00', 1, 1, 'pending', 't');");
  Answer a = run("backup_read_file_bytes", R"({"id":1})");
  ASSERT_FALSE(a.ok);
  // The three escaped bytes are U+FFFD, the replacement character, standing in for the one broken
  // byte. The rest of the path stays readable.
  EXPECT_EQ(a.error(), "stat /no/\xEF\xBF\xBD: No such file or directory");
  // Ill-formed text in a success reply is replaced the same way.
  Answer taken = run("backup_take_pending");
  // Without the replacement the reply itself would not be valid JSON, and parsing it here would
  // fail.
  EXPECT_EQ(taken.json()[0]["local_path"], "/no/\xEF\xBF\xBD");
}

TEST_F(Dispatch, AMissingStateIsAnsweredNotCrashed) {
  auto bare = test::make_app();  // no setup step ran
  // The call goes to `bare` and not to the fixture's `app_`, which has been set up.
  Answer a = test::call(*bare, "backup_status", "{}");
  // The name is still recognised: a missing state is a failure of the command, not an unknown
  // command.
  ASSERT_TRUE(a.handled);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(),
            "invalid args `state` for command `backup_status`: state `BackupState` is not "
            "registered");
  // `offline_list` needs no arguments from the payload, yet it fails in the same form, because a
  // missing state is reported like a bad argument named `state`.
  Answer o = test::call(*bare, "offline_list", "{}");
  EXPECT_EQ(o.error(),
            "invalid args `state` for command `offline_list`: state `OfflineStore` is not "
            "registered");
}

TEST_F(Dispatch, LargeFileRepliesMatchTheFileByteForByte) {
  fs::path root = tmp_ / "big";
  // 3,145,745 bytes: the odd 17 keep the size off any round block length, so a copy made in blocks
  // ends with a short one.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // Neighbouring bytes differ, starting with 0, 221, 187, so a shift by one byte shows up. The
  // pattern repeats after 2048 bytes, which is why the length is compared as well.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  test::write_file(root / "f.bin", content);
  test::pick_folder(*app_, root.string());
  ASSERT_TRUE(run("backup_add_watched",
                  nlohmann::json{{"localPath", root.string()}, {"vaultFolderId", "v"}}.dump())
                  .ok);
  Answer a = run("backup_read_file_bytes", R"({"id":1})");
  ASSERT_TRUE(a.ok);
  std::vector<std::uint8_t> parsed = a.json().get<std::vector<std::uint8_t>>();
  // Must come before `std::equal`, which takes no end for the second range and would read past
  // `content` if the reply were longer.
  ASSERT_EQ(parsed.size(), content.size());
  EXPECT_TRUE(std::equal(parsed.begin(), parsed.end(),
                         reinterpret_cast<const std::uint8_t*>(content.data())));
  // Pinning those bytes back through the argument extractor stores the same file.
  Answer pin = run("offline_pin", R"({"fileId":"copy","bytes":)" + a.body + "}");
  // The reply was pasted into the arguments as it came, so what the writer produces has to be
  // accepted by the extractor without any reformatting.
  ASSERT_TRUE(pin.ok) << pin.body;
  EXPECT_EQ(test::read_file(app_dir() / "offline" / "copy"), content);
}

// Fails in several ways first: an unknown item, a refused id, a wrong type and a missing folder.
// The same app must then go on working without being set up again.
TEST_F(Dispatch, FailuresLeaveEveryStateUsable) {
  EXPECT_FALSE(run("backup_mark_error", R"({"id":5,"error":"x"})").ok);
  EXPECT_FALSE(run("offline_pin", R"({"fileId":"..","bytes":[1]})").ok);
  EXPECT_FALSE(run("backup_scan_now", R"({"id":"x"})").ok);
  // Takes the folder away from under the running store. The pin must report the system's error and
  // does not recreate the folder itself.
  fs::remove_all(app_dir() / "offline");
  Answer pin = run("offline_pin", R"({"fileId":"a","bytes":[1]})");
  EXPECT_FALSE(pin.ok);
  EXPECT_EQ(pin.error(), "No such file or directory");
  fs::create_directories(app_dir() / "offline");
  // The same pin succeeds once the folder is back, so the earlier failure left nothing behind that
  // blocks it.
  EXPECT_TRUE(run("offline_pin", R"({"fileId":"a","bytes":[1]})").ok);
  EXPECT_TRUE(run("backup_status").ok);
  EXPECT_TRUE(run("backup_list_watched").ok);
}

}  // namespace
}  // namespace qvn

#include "plugins/fs/fs_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "harness.h"
#include "plugins/common/gobject_ptr.h"
#include "plugins/fs/picked_paths.h"

namespace qvn::plugins::test {
namespace {

namespace fs = std::filesystem;

// Gives an empty text for a file that cannot be opened as well as for an empty one, so a test that
// cares about absence asks fs::exists instead.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The temporary stream is destroyed at the end of the statement, which
// flushes and closes it, so the next statement already finds the bytes on disk.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Escapes everything outside the unreserved characters, so `/` becomes `%2F` and a non-ASCII name
// turns into plain ASCII that fits in a header. The copy into a std::string supplies the
// terminating NUL that GLib needs and a string_view does not promise.
std::string uri_encode(std::string_view text) {
  GCharPtr escaped(g_uri_escape_string(std::string(text).c_str(), nullptr, FALSE));
  return escaped.get();
}

// GoogleTest builds a new object for each test, so files, picked paths and open resources do not
// carry over from one test to the next.
class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    downloads_ = root_ / "home" / "Downloads";
    fs::create_directories(downloads_ / "sub");
    fs::create_directories(root_ / "outside");
    // A single `*` covers direct children only: Downloads/a.txt matches, Downloads/sub/a.txt and
    // Downloads itself do not. Several tests below rely on `sub` being outside the scope.
    scopes_ = path_scope({(root_ / "home" / "Downloads" / "*").string()});
  }

  // Sends the raw form: the bytes are the body, and the path travels percent-encoded in a header.
  // With empty `options` the header is left out altogether, which is how the plugin's defaults get
  // tested.
  Answer write_file(const fs::path& path, std::string bytes, std::string options = "") {
    shell::Headers headers = {{"path", uri_encode(path.string())}};
    if (!options.empty()) headers["options"] = options;
    return call(*plugin_, *app_, "write_file", raw_request(std::move(bytes), headers), scopes_);
  }

  // A null `scopes` means the fixture's scope, not an empty one. To test a command without any
  // grant, pass a pointer to an empty ScopeSet.
  Answer run(std::string_view command, const Json& args, const shell::ScopeSet* scopes = nullptr) {
    return call(*plugin_, *app_, command, json_request(args), scopes ? *scopes : scopes_);
  }

  // Members are destroyed in reverse order, so the plugin goes before the app it was used with,
  // and the temporary folder goes last.
  TempDir tmp_;
  fs::path root_, downloads_;
  shell::ScopeSet scopes_;
  std::unique_ptr<shell::App> app_ = make_app();
  std::unique_ptr<shell::Plugin> plugin_ = make_fs_plugin();
};

// Covers how a path is tidied before it is matched. `sub/../c.txt` becomes Downloads/c.txt and is
// admitted, while `Downloads/../secret.txt` becomes home/secret.txt and is refused under that
// shorter name. A refusal through a link names the path as asked for, not the place the link leads
// to.
TEST_F(FsPluginTest, WriteFileDecidesOnTheNormalisedRealPath) {
  fs::create_symlink(root_ / "outside", downloads_ / "link-to-outside");
  struct Case {
    std::string path;
    std::string error;  // empty: admitted
  };
  const std::string d = downloads_.string();
  const Case cases[] = {
      {d + "/a.txt", ""},
      {d + "//./b.txt", ""},
      {d + "/sub/../c.txt", ""},
      {d + "/sub/a.txt", "forbidden path: " + d + "/sub/a.txt"},
      {d + "/../secret.txt", "forbidden path: " + (root_ / "home" / "secret.txt").string()},
      {d + "/link-to-outside/x.txt", "forbidden path: " + d + "/link-to-outside/x.txt"},
      {(root_ / "outside" / "x.txt").string(),
       "forbidden path: " + (root_ / "outside" / "x.txt").string()},
      {"a.txt", "forbidden path: a.txt"},
      {d, "forbidden path: " + d},
  };
  // The admitted cases leave real files behind, and the checks after the loop use them to show
  // that the tidied name is also the one written to.
  for (const Case& c : cases) {
    Answer a = write_file(c.path, "bytes");
    EXPECT_EQ(a.ok, c.error.empty()) << c.path << ": " << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.error(), c.error) << c.path;
    }
  }
  EXPECT_EQ(read(downloads_ / "a.txt"), "bytes");
  EXPECT_EQ(read(downloads_ / "c.txt"), "bytes");
  // A correct error is not enough: the refusal has to come before the file is opened for writing,
  // or an empty file would be left here.
  EXPECT_FALSE(fs::exists(root_ / "home" / "secret.txt"));
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.txt"));
}

TEST_F(FsPluginTest, ASymbolicLinkCannotLeaveTheScope) {
  // A link as the final component: admitted by name, but never followed.
  write(root_ / "outside" / "target.txt", "keep");
  fs::create_symlink(root_ / "outside" / "target.txt", downloads_ / "evil.txt");
  Answer a = write_file(downloads_ / "evil.txt", "overwritten");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(), (downloads_ / "evil.txt").string() + " is a symbolic link, not a file");
  EXPECT_EQ(read(root_ / "outside" / "target.txt"), "keep");

  // A link in the middle, under a pattern that admits sub-folders: decided on the real path.
  fs::create_symlink(root_ / "outside", downloads_ / "out");
  shell::ScopeSet deep = path_scope({downloads_.string() + "/**"});
  Answer b = run("read_file", {{"path", (downloads_ / "out" / "target.txt").string()}}, &deep);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error(), "forbidden path: " + (downloads_ / "out" / "target.txt").string());
}

TEST_F(FsPluginTest, AScopeFolderThatIsALinkStillAdmitsItsFiles) {
  const fs::path real = root_ / "real-downloads";
  fs::create_directories(real);
  const fs::path linked = root_ / "linked-downloads";
  fs::create_symlink(real, linked);
  shell::ScopeSet scopes = path_scope({(linked / "*").string()});
  shell::Headers headers = {{"path", uri_encode((linked / "f.txt").string())}};
  Answer a = call(*plugin_, *app_, "write_file", raw_request("via link", headers), scopes);
  EXPECT_TRUE(a.ok) << a.body;
  EXPECT_EQ(read(real / "f.txt"), "via link");
}

// The same path is tried before and after admit(), so the pick alone explains the change. The file
// does not exist yet when it is admitted, as is the case for a name chosen in a save dialog.
TEST_F(FsPluginTest, APickedFileIsAdmittedForTheRestOfTheRun) {
  const fs::path picked = downloads_ / "sub" / "picked.bin";
  EXPECT_EQ(write_file(picked, "x").error(), "forbidden path: " + picked.string());
  ASSERT_TRUE(picked_paths(*app_).admit(picked.string()));
  // The explicit length keeps the leading NUL, which would otherwise end the literal at once.
  // Together with 0xff, which is not valid UTF-8, it shows that the body is handled as bytes and
  // not as text.
  Answer a = write_file(picked, std::string("\0\xff", 2));
  EXPECT_TRUE(a.ok) << a.body;
  EXPECT_EQ(read(picked), std::string("\0\xff", 2));
  // Only that file: its neighbour stays refused.
  EXPECT_FALSE(write_file(downloads_ / "sub" / "other.bin", "x").ok);
  // A picked path counts for every command, also those whose grants carry no scope.
  shell::ScopeSet none;
  Answer exists = run("exists", {{"path", picked.string()}}, &none);
  EXPECT_TRUE(exists.ok) << exists.body;
  EXPECT_EQ(exists.json(), true);
}

// Works through the conditions for removal in turn: the path must be picked, and what stands there
// at that moment must be a regular file.
TEST_F(FsPluginTest, RemoveTakesBackOnlyAPickedRegularFile) {
  const fs::path picked = downloads_ / "partial.bin";
  const fs::path neighbour = downloads_ / "kept.bin";
  write(picked, "half");
  write(neighbour, "mine");
  // The Downloads scope admits writing there, never removing: only what the user picked.
  EXPECT_EQ(run("remove", {{"path", picked.string()}}).error(),
            "forbidden path: " + picked.string());
  ASSERT_TRUE(picked_paths(*app_).admit(picked.string()));
  Answer removed = run("remove", {{"path", picked.string()}});
  EXPECT_TRUE(removed.ok) << removed.body;
  EXPECT_FALSE(fs::exists(picked));
  EXPECT_EQ(run("remove", {{"path", neighbour.string()}}).error(),
            "forbidden path: " + neighbour.string());
  EXPECT_EQ(read(neighbour), "mine");
  // The pick outlives the file: a second removal gets past admission and fails with the system's
  // own message instead of `forbidden path`.
  EXPECT_EQ(run("remove", {{"path", picked.string()}}).error(),
            "remove " + picked.string() + ": No such file or directory");

  // A picked name that has become a link or a folder stays.
  const fs::path link = downloads_ / "link.bin";
  fs::create_symlink(neighbour, link);
  ASSERT_TRUE(picked_paths(*app_).admit(link.string()));
  // Both halves are checked below, since removing the link or removing the file it points to would
  // each be a loss the user did not ask for.
  EXPECT_FALSE(run("remove", {{"path", link.string()}}).ok);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(neighbour), "mine");
  const fs::path folder = downloads_ / "folder.bin";
  // Admitted while nothing exists under the name, then made a folder. Admission is tied to the
  // name, so the file type has to be looked at when removing and not when picking.
  ASSERT_TRUE(picked_paths(*app_).admit(folder.string()));
  fs::create_directory(folder);
  EXPECT_EQ(run("remove", {{"path", folder.string()}}).error(),
            folder.string() + " is not a regular file");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(run("remove", Json::object()).error(),
            "invalid args `path` for command `plugin:fs|remove`: expected a text");
}

// The steps build on one file: `one`, then `one+two` by appending, then `three`, because a write
// without options replaces the content.
TEST_F(FsPluginTest, WriteFileOptions) {
  const fs::path file = downloads_ / "o.txt";
  ASSERT_TRUE(write_file(file, "one").ok);
  EXPECT_TRUE(write_file(file, "+two", R"({"append":true})").ok);
  EXPECT_EQ(read(file), "one+two");
  EXPECT_TRUE(write_file(file, "three", "not json").ok) << "an unreadable options header is none";
  EXPECT_EQ(read(file), "three");
  // With `createNew` an existing file is an error, and `create: false` makes a missing one an
  // error. Both answers carry the system's text after `open` and the path.
  Answer exclusive = write_file(file, "four", R"({"createNew":true})");
  EXPECT_FALSE(exclusive.ok);
  EXPECT_EQ(exclusive.error(), "open " + file.string() + ": File exists");
  Answer no_create = write_file(downloads_ / "missing.txt", "x", R"({"create":false})");
  EXPECT_EQ(no_create.error(),
            "open " + (downloads_ / "missing.txt").string() + ": No such file or directory");
  // JSON arguments with no bytes attached are refused even though the path is valid, so a caller
  // using the wrong form does not end up emptying the file.
  Answer json = run("write_file", {{"path", file.string()}});
  EXPECT_FALSE(json.ok);
  EXPECT_EQ(json.error(),
            "command `plugin:fs|write_file` takes the file's bytes as the body, with \"path\" and "
            "\"options\" headers");
}

// The byte channel's form: the bytes as the member "data", path and options as JSON arguments,
// under the same scope decision as the raw form.
TEST_F(FsPluginTest, WriteFileTakesItsBytesFromTheByteChannel) {
  // The answer depends on the command: `write_file` accepts byte members, `write` does not.
  EXPECT_TRUE(plugin_->takes_byte_members("write_file"));
  EXPECT_FALSE(plugin_->takes_byte_members("write"));
  auto by_channel = [&](const Json& args, std::string bytes) {
    shell::Request r = json_request(args);
    r.byte_members["data"] = std::move(bytes);
    return call(*plugin_, *app_, "write_file", std::move(r), scopes_);
  };
  const fs::path file = downloads_ / "channel.bin";
  const std::string first(3 << 20, '\x01');
  ASSERT_TRUE(by_channel({{"path", file.string()}, {"options", Json::object()}}, first).ok);
  Answer more = by_channel({{"path", file.string()}, {"options", {{"append", true}}}},
                           std::string("\0\xff", 2));
  EXPECT_TRUE(more.ok) << more.body;
  EXPECT_EQ(read(file), first + std::string("\0\xff", 2));
  // Leaves out `options` entirely, so the refusal also shows that this form needs no options to
  // get as far as the scope decision.
  Answer outside = by_channel({{"path", (root_ / "outside" / "x.bin").string()}}, "x");
  EXPECT_EQ(outside.error(), "forbidden path: " + (root_ / "outside" / "x.bin").string());
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.bin"));
  Answer no_path = by_channel(Json::object(), "x");
  EXPECT_FALSE(no_path.ok);
}

// Writes run off the main loop and answer there; appends asked for one after another without
// waiting land in that order.
TEST_F(FsPluginTest, WritesAskedForTogetherLandInOrderAndEachIsAnswered) {
  const fs::path file = downloads_ / "ordered.bin";
  // Sized once before any request goes out. The callbacks keep a reference to this vector and fill
  // slot i later, so it must not go away or shrink while writes are pending.
  std::vector<std::optional<Answer>> answers(24);
  std::string expected;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Each piece has its own letter, `a` to `x`, and its own length, from 65536 to 65559 bytes. A
    // swapped, lost or shortened piece therefore changes the final content.
    const std::string piece(64 * 1024 + i, static_cast<char>('a' + i));
    expected += piece;
    // Only the first request has `append` false and so starts the file; with true for the rest,
    // later pieces extend it instead of replacing it.
    shell::Request r = json_request({{"path", file.string()}, {"options", {{"append", i > 0}}}});
    r.byte_members["data"] = piece;
    shell::Responder reply([&answers, i](shell::Response response) {
      answers[i] = Answer{response.ok, std::move(response.content_type), std::move(response.body)};
    });
    ASSERT_TRUE(plugin_->handle(*app_, "write_file", r, scopes_, reply));
  }
  // Keeps the main loop turning until the last slot is filled. The wait also matters for lifetime,
  // since the callbacks write into a local variable of this test.
  EXPECT_TRUE(spin_until([&] {
    return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
  }));
  for (const auto& a : answers) EXPECT_TRUE(a && a->ok && a->body == "null");
  EXPECT_EQ(read(file), expected);
}

// A file saved in pieces past what the page cache keeps of it: the pieces it lets go of behind
// the last one are still there, in order, byte for byte.
TEST_F(FsPluginTest, ALargeFileSavedInPiecesReadsBackWhole) {
  const fs::path file = downloads_ / "large.bin";
  std::string expected;
  // Six pieces of 9 MiB make 54 MiB. Unlike the test above, call() hands back each answer before
  // the next piece is sent.
  for (int i = 0; i < 6; ++i) {
    std::string piece(9 << 20, static_cast<char>('a' + i));  // a byte of its own per piece
    expected += piece;
    shell::Request r = json_request({{"path", file.string()}, {"options", {{"append", i > 0}}}});
    r.byte_members["data"] = std::move(piece);
    Answer answer = call(*plugin_, *app_, "write_file", std::move(r), scopes_);
    ASSERT_TRUE(answer.ok) << answer.body;
  }
  EXPECT_TRUE(read(file) == expected);  // not EXPECT_EQ: a failure would print 54 MiB
}

TEST_F(FsPluginTest, ReadsOnlyRegularFiles) {
  // The mixed line endings must come back untouched here, whereas the line reader in the next test
  // strips them.
  write(downloads_ / "r.txt", "line one\r\nline two\nlast");
  Answer bytes = run("read_file", {{"path", (downloads_ / "r.txt").string()}});
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_EQ(bytes.body, "line one\r\nline two\nlast");

  // The pipe lies within the scope, so only its type can get it refused. Opening a pipe for
  // reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo((downloads_ / "pipe").c_str(), 0600), 0);
  Answer pipe = run("read_file", {{"path", (downloads_ / "pipe").string()}});
  EXPECT_EQ(pipe.error(), (downloads_ / "pipe").string() + " is not a regular file");
}

TEST_F(FsPluginTest, ReadsTextFileLinesWithAnEndFlag) {
  write(downloads_ / "lines.txt", "line one\r\nline two\nlast");
  ASSERT_TRUE(picked_paths(*app_).admit((downloads_ / "lines.txt").string()));
  // Answers with a resource id rather than text; each following call with that id fetches one
  // line.
  Answer rid = run("read_text_file_lines", {{"path", (downloads_ / "lines.txt").string()}});
  ASSERT_TRUE(rid.ok) << rid.body;
  std::vector<std::string> lines;
  for (;;) {
    Answer next = run("read_text_file_lines_next", {{"rid", rid.json()}});
    ASSERT_TRUE(next.ok && !next.body.empty()) << next.body;
    // The last byte of each answer is a flag and not part of the line. The three lines take three
    // calls, and a fourth brings the \x01 that ends the loop; the other answers lose their flag
    // byte before being stored.
    if (next.body.back() == '\x01') break;
    lines.push_back(next.body.substr(0, next.body.size() - 1));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"line one", "line two", "last"}));
  // Reaching the end releases the reader by itself: the test never closes the id, yet no resource
  // remains.
  EXPECT_EQ(app_->resources().size(), 0u);
}

// One stream takes data in both forms, a JSON array of byte values and a raw body with the id in a
// header. 65 and 66 give `AB`, `CDE` follows at the current position, and each answer is the
// number of bytes taken.
TEST_F(FsPluginTest, OpensWritesAndClosesAStream) {
  const fs::path file = downloads_ / "stream.bin";
  Answer rid = run("open", {{"path", file.string()},
                            {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_TRUE(rid.ok) << rid.body;
  Answer first = run("write", {{"rid", rid.json()}, {"data", Json::array({65, 66})}});
  EXPECT_EQ(first.json(), 2);
  Answer second =
      call(*plugin_, *app_, "write", raw_request("CDE", {{"rid", rid.json().dump()}}), scopes_);
  EXPECT_EQ(second.json(), 3);
  EXPECT_TRUE(app_->resources().close(rid.json().get<unsigned>()));
  EXPECT_EQ(read(file), "ABCDE");
  // Once closed, the id must not reach a file any more, so a late write gets an error instead of
  // landing somewhere.
  EXPECT_EQ(run("write", {{"rid", rid.json()}, {"data", Json::array({1})}}).error(),
            "file id " + rid.json().dump() + " is invalid");

  Answer created = run("create", {{"path", (downloads_ / "created.bin").string()}});
  EXPECT_TRUE(created.ok) << created.body;
  EXPECT_TRUE(fs::exists(downloads_ / "created.bin"));
  EXPECT_EQ(run("open", {{"path", (downloads_ / "sub" / "x").string()}}).error(),
            "forbidden path: " + (downloads_ / "sub" / "x").string());
}

TEST_F(FsPluginTest, CommandsWithoutAScopeReachNoPath) {
  shell::ScopeSet none;
  // `mkdir` is among the commands because it would leave a trace: the check after the loop shows
  // that the refusal came before anything was created.
  for (const char* command : {"exists", "mkdir", "read_dir", "read_text_file_lines"}) {
    Answer a = run(command, {{"path", (downloads_ / "a").string()}}, &none);
    EXPECT_EQ(a.error(), "forbidden path: " + (downloads_ / "a").string()) << command;
  }
  EXPECT_FALSE(fs::exists(downloads_ / "a"));
}

TEST_F(FsPluginTest, ReadsAPickedFolder) {
  write(downloads_ / "sub" / "f.txt", "x");
  ASSERT_TRUE(picked_paths(*app_).admit((downloads_ / "sub").string()));
  shell::ScopeSet none;
  Answer a = run("read_dir", {{"path", (downloads_ / "sub").string()}}, &none);
  ASSERT_TRUE(a.ok) << a.body;
  // Compared as parsed JSON, so the order of the members in the text does not matter. The folder
  // holds a single entry, which keeps listing order out of it as well.
  EXPECT_EQ(
      a.json(),
      Json::parse(R"([{"name":"f.txt","isDirectory":false,"isFile":true,"isSymlink":false}])"));
}

}  // namespace
}  // namespace qvn::plugins::test

// The byte channel from the shell's side: a call message (GVariant and memory file, as the
// web-process extension sends it) becomes the bridge request an ipc:// call would be, passes the
// same checks, reaches the real commands on a real data folder, and its reply goes back raw.
#include "shell/byte_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>

#include "lib/app_fixture.h"
#include "shell/memory_file.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using shell::BridgeRequest;
using shell::BridgeResponse;
using shell::byte_call_head;
using shell::byte_call_reply;
using shell::read_byte_members;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

struct Member {
  std::string name;
  std::string bytes;
};

// A call message as the extension builds it; `declared` overrides the sizes it names.
struct Message {
  GVariant* parameters = nullptr;
  GUnixFDList* fds = nullptr;
  ~Message() {
    if (parameters) g_variant_unref(parameters);
    if (fds) g_object_unref(fds);
  }
};

void build(Message& m, const std::string& path, const std::string& key, const std::string& args,
           const std::vector<Member>& members, std::optional<std::uint64_t> declared = {},
           int offered = -1, std::uint64_t offered_size = 0) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(st)"));
  std::vector<std::span<const std::uint8_t>> parts;
  for (const Member& member : members) {
    g_variant_builder_add(&list, "(st)", member.name.c_str(),
                          static_cast<guint64>(declared.value_or(member.bytes.size())));
    parts.emplace_back(reinterpret_cast<const std::uint8_t*>(member.bytes.data()),
                       member.bytes.size());
  }
  m.parameters =
      g_variant_ref_sink(g_variant_new(shell::kByteCallType, path.c_str(), key.c_str(),
                                       args.c_str(), &list, static_cast<guint64>(offered_size)));
  if (!members.empty() || offered >= 0) m.fds = g_unix_fd_list_new();
  if (!members.empty()) {
    auto fd = shell::write_memory_file(parts);
    ASSERT_TRUE(fd) << fd.error();
    g_unix_fd_list_append(m.fds, *fd, nullptr);
    close(*fd);
  }
  if (offered >= 0) g_unix_fd_list_append(m.fds, offered, nullptr);
}

class ByteChannel : public test::AppTest {
 protected:
  // The application as the program builds it: the real dispatcher behind the bridge.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (tmp_ / "xdg").c_str(), 1);
    shell::AppParts parts;
    parts.context.identifier = "com.quorvane.cloud";
    parts.invoke_handler = invoke_handler;
    parts.command_lookup = command_kind;
    app_ = std::make_unique<shell::App>(std::move(parts));
    auto setup = setup_app(*app_);
    ASSERT_TRUE(setup) << setup.error();
    bridge_ = std::make_unique<shell::CallBridge>(*app_, kKey);
  }

  // Serves a call message as the window does: from the main view, showing the local page unless
  // the case says otherwise.
  BridgeResponse serve(const Message& m, bool main_view = true,
                       std::string page = "quorvane://localhost/dashboard") {
    std::optional<BridgeResponse> answer;
    shell::serve_byte_call(*bridge_, m.parameters, m.fds,
                           shell::offered_reply_file(m.parameters, m.fds), main_view,
                           std::move(page), [&](BridgeResponse r) { answer = std::move(r); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(BridgeResponse{0, "", "", {}});
  }

  BridgeResponse call(const std::string& path, const std::string& args,
                      const std::vector<Member>& members = {}, const std::string& key = kKey) {
    Message m;
    build(m, path, key, args, members);
    return serve(m);
  }

  std::int64_t watch_one_file(const std::string& content) {
    fs::path root = tmp_ / "watched";
    test::write_file(root / "f.bin", content);
    test::pick_folder(*app_, root.string());
    EXPECT_TRUE(run("backup_add_watched",
                    nlohmann::json{{"localPath", root.string()}, {"vaultFolderId", "v"}}.dump())
                    .ok);
    return 1;
  }

  std::unique_ptr<shell::CallBridge> bridge_;
};

std::string bytes_of(std::size_t n) {
  std::string content(n, '\0');
  for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  return content;
}

struct ReplyHead {
  guint32 status = 0;
  std::string type;
  std::string text;
  guint64 size = 0;
  bool in_offered = false;
};

// The reply's parameters (which it releases).
ReplyHead head_of(const shell::ByteReply& reply) {
  ReplyHead head;
  const char* type = nullptr;
  const char* text = nullptr;
  gboolean in_offered = FALSE;
  g_variant_get(g_variant_ref_sink(reply.parameters), "(u&s&stb)", &head.status, &type, &text,
                &head.size, &in_offered);
  head.in_offered = in_offered;
  head.type = type;
  head.text = text;
  g_variant_unref(reply.parameters);
  return head;
}

// The reply's raw body, read from its memory file.
std::string reply_body(const shell::ByteReply& reply, std::uint64_t size) {
  EXPECT_NE(reply.fds, nullptr);
  if (!reply.fds) return {};
  int fd = g_unix_fd_list_get(reply.fds, 0, nullptr);
  auto body = shell::read_memory_file(fd, size);
  close(fd);
  EXPECT_TRUE(body) << body.error();
  return body.value_or("");
}

TEST_F(ByteChannel, AFileReadComesBackRawInAMemoryFile) {
  const std::string content = bytes_of(3 * 1024 * 1024 + 17);
  watch_one_file(content);
  BridgeResponse r = call("/backup_read_file_bytes", R"({"id":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.content_type, "application/octet-stream");
  EXPECT_EQ(r.body, content);

  shell::ByteReply reply = byte_call_reply(std::move(r));
  const ReplyHead head = head_of(reply);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.type, "application/octet-stream");
  EXPECT_EQ(head.text, "");
  ASSERT_EQ(head.size, content.size());
  EXPECT_EQ(reply_body(reply, head.size), content);
  g_object_unref(reply.fds);
}

// A call may offer a memory file of its own for a raw reply: the reply is written into it when
// the file is a sealed memory file of the size the call names and holds the body, and comes in a
// new file otherwise. Nothing but such a file is ever written into.
TEST_F(ByteChannel, ARawReplyGoesIntoTheMemoryFileTheCallOffersWhenItIsOneAndHoldsIt) {
  const std::string content = bytes_of(64 * 1024 + 5);
  watch_one_file(content);
  auto sealed = [](std::uint64_t size) {
    auto fd = shell::make_memory_file(size);
    EXPECT_TRUE(fd) << fd.error();
    return fd.value_or(-1);
  };
  auto unsealed = [](std::uint64_t size) {
    int fd = memfd_create("unsealed", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    return fd;
  };
  auto plain_file = [this](std::uint64_t size) {
    const fs::path path = tmp_ / "plain-offered";
    test::write_file(path, std::string(size, 'x'));
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
  };
  const std::uint64_t room = content.size() + 100;
  struct Case {
    const char* what;
    std::function<int(std::uint64_t)> make;
    std::uint64_t size;      // of the file made
    std::uint64_t declared;  // the size the call names
    bool taken;              // the shell takes the file as the reply's
    bool written_there;
    char untouched;  // what the file holds where it is not written
  };
  const std::vector<Case> cases = {
      {"a sealed file of the named size and room to spare", sealed, room, room, true, true, 0},
      {"a sealed file just large enough", sealed, content.size(), content.size(), true, true, 0},
      {"a sealed file too small", sealed, content.size() - 1, content.size() - 1, true, false, 0},
      {"a file of another size than named", sealed, room, room + 1, false, false, 0},
      {"a memory file that can grow and shrink", unsealed, room, room, false, false, 0},
      {"an ordinary file", plain_file, room, room, false, false, 'x'},
  };
  for (const Case& c : cases) {
    const int fd = c.make(c.size);
    ASSERT_GE(fd, 0) << c.what;
    Message m;
    build(m, "/backup_read_file_bytes", kKey, R"({"id":1})", {}, {}, fd, c.declared);
    BridgeResponse r = serve(m);
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    const auto offered = shell::offered_reply_file(m.parameters, m.fds);
    EXPECT_EQ(offered != nullptr, c.taken) << c.what;
    shell::ByteReply reply = byte_call_reply(std::move(r), offered.get());
    const ReplyHead head = head_of(reply);
    EXPECT_EQ(head.in_offered, c.written_there) << c.what;
    ASSERT_EQ(head.size, content.size()) << c.what;
    std::string there(std::min<std::uint64_t>(c.size, content.size()), '\0');
    ASSERT_EQ(pread(fd, there.data(), there.size(), 0), static_cast<ssize_t>(there.size()));
    if (c.written_there) {
      EXPECT_EQ(reply.fds, nullptr) << c.what;
      EXPECT_EQ(there, content) << c.what;
    } else {
      EXPECT_EQ(reply_body(reply, head.size), content) << c.what;
      EXPECT_EQ(there, std::string(there.size(), c.untouched)) << c.what << ": written into";
      g_object_unref(reply.fds);
    }
    close(fd);
  }
}

// A command may write its reply into the offered file as the bytes come: the reply then points
// at them there. One that says so with no such file, or with more than it holds, fails its call
// rather than hand over bytes it never wrote.
TEST_F(ByteChannel, AReplyWrittenIntoTheOfferedFileIsHandedOverFromThere) {
  auto fd = shell::make_memory_file(64);
  ASSERT_TRUE(fd) << fd.error();
  const shell::ReplyFile file(*fd, 64);
  ASSERT_TRUE(file.write("abc\x01", 0));
  EXPECT_FALSE(file.write("x", 64)) << "nothing is written past the file's end";
  struct Case {
    const char* what;
    const shell::ReplyFile* offered;
    std::uint64_t written;
    bool handed;
  };
  for (const Case& c : {Case{"into the offered file", &file, 4, true},
                        Case{"with no file offered", nullptr, 4, false},
                        Case{"more than the file holds", &file, 65, false}}) {
    shell::ByteReply reply = byte_call_reply(
        BridgeResponse{200, "application/octet-stream", "", {}, c.written}, c.offered);
    const ReplyHead head = head_of(reply);
    EXPECT_EQ(reply.fds, nullptr) << c.what;
    EXPECT_EQ(head.in_offered, c.handed) << c.what;
    EXPECT_EQ(head.status, c.handed ? 200u : 400u) << c.what;
    EXPECT_EQ(head.size, c.handed ? 4u : 0u) << c.what;
  }
  std::string there(4, '\0');
  ASSERT_EQ(pread(file.fd(), there.data(), there.size(), 0), 4);
  EXPECT_EQ(there, "abc\x01");
}

TEST_F(ByteChannel, APinTakesItsBytesFromTheMemoryFileAndOfflineReadAnswersThemRaw) {
  const std::string content = bytes_of(1024 * 1024 + 3);
  BridgeResponse pin = call("/offline_pin", R"({"fileId":"kept"})", {{"bytes", content}});
  ASSERT_EQ(pin.status, 200) << pin.body;
  EXPECT_EQ(pin.body, "null");
  EXPECT_EQ(test::read_file(app_dir() / "offline" / "kept"), content);

  BridgeResponse read = call("/offline_read", R"({"fileId":"kept"})");
  EXPECT_EQ(read.content_type, "application/octet-stream");
  EXPECT_EQ(read.body, content);
  BridgeResponse none = call("/offline_read", R"({"fileId":"never"})");
  EXPECT_EQ(none.content_type, "application/json");
  EXPECT_EQ(none.body, "null");

  // The JSON reply travels as text, without a memory file.
  shell::ByteReply reply = byte_call_reply(std::move(none));
  EXPECT_EQ(reply.fds, nullptr);
  g_variant_unref(g_variant_ref_sink(reply.parameters));
}

TEST_F(ByteChannel, ByteMembersStandForTheirKeyAndTheArgumentsAreCheckedAsBefore) {
  const std::string content = "\x01\x02\xff";
  struct Case {
    const char* what;
    std::string args;
    std::vector<Member> members;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"an empty byte member", R"({"fileId":"e"})", {{"bytes", ""}}, 200, "null"},
      {"a byte member beats the JSON one",
       R"({"fileId":"j","bytes":[9]})",
       {{"bytes", content}},
       200,
       "null"},
      {"no bytes at all",
       R"({"fileId":"n"})",
       {},
       400,
       "\"invalid args `bytes` for command `offline_pin`: missing required key\""},
      {"a text member missing",
       "{}",
       {{"bytes", content}},
       400,
       "\"invalid args `fileId` for command `offline_pin`: missing required key\""},
      {"arguments that are no object",
       "[1]",
       {{"bytes", content}},
       400,
       "\"invalid args `fileId` for command `offline_pin`: the arguments are not a JSON object\""},
      {"a bad file id", R"({"fileId":"a/b"})", {{"bytes", content}}, 400, "\"bad file_id\""},
  };
  for (const Case& c : cases) {
    BridgeResponse r = call("/offline_pin", c.args, c.members);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
  EXPECT_EQ(test::read_file(app_dir() / "offline" / "e"), "");
  EXPECT_EQ(test::read_file(app_dir() / "offline" / "j"), content);
  EXPECT_FALSE(fs::exists(app_dir() / "offline" / "n"));
}

TEST_F(ByteChannel, RefusesWhatTheBridgeRefusesBeforeAnyCommandRuns) {
  const std::string content = "abc";
  struct Case {
    const char* what;
    std::string path;
    std::string key;
    std::vector<Member> members;
    bool main_view;
    std::string page;
    int status;
    std::string body;
  };
  const std::string local = "quorvane://localhost/dashboard";
  const std::string pin = R"(/offline_pin)";
  const std::vector<Case> cases = {
      {"a wrong key",
       pin,
       "x",
       {{"bytes", content}},
       true,
       local,
       403,
       "\"missing or wrong invoke key\""},
      {"no key",
       pin,
       "",
       {{"bytes", content}},
       true,
       local,
       403,
       "\"missing or wrong invoke key\""},
      {"another web view",
       pin,
       kKey,
       {{"bytes", content}},
       false,
       local,
       403,
       "\"calls are accepted only from the application's own page\""},
      {"a page of another origin",
       pin,
       kKey,
       {{"bytes", content}},
       true,
       "https://elsewhere.test/",
       403,
       "\"calls are accepted only from the application's own page\""},
      {"a plugin route with byte members",
       "/plugin%3Afs%7Cwrite_file",
       kKey,
       {{"bytes", content}},
       true,
       local,
       400,
       "\"byte members are accepted only by the application's commands\""},
      {"a plugin route without a grant",
       "/plugin%3Afs%7Cread_file",
       kKey,
       {},
       true,
       local,
       400,
       "\"plugin:fs|read_file not allowed on window \\\"main\\\" from the local origin: the "
       "command has no grant\""},
      {"no such command",
       "/offline_pinn",
       kKey,
       {{"bytes", content}},
       true,
       local,
       400,
       "\"command offline_pinn not found\""},
      {"a command that takes no bytes",
       "/offline_read",
       kKey,
       {{"bytes", content}},
       true,
       local,
       400,
       "\"command offline_read takes no byte members\""},
  };
  for (const Case& c : cases) {
    Message m;
    build(m, c.path, c.key, R"({"fileId":"refused"})", c.members);
    BridgeResponse r = serve(m, c.main_view, c.page);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // The members were never read: a byte file that holds less than they say is not noticed.
    Message short_file;
    build(short_file, c.path, c.key, R"({"fileId":"refused"})", c.members, 1ull << 30);
    if (!c.members.empty()) {
      EXPECT_EQ(serve(short_file, c.main_view, c.page).body, c.body) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(app_dir() / "offline" / "refused"));
}

TEST_F(ByteChannel, MessagesOfAnotherFormOrWithMissingBytesAreRefused) {
  {
    GVariant* other = g_variant_ref_sink(g_variant_new("(ss)", "/offline_pin", kKey));
    auto r = byte_call_head(other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a byte call must be of the form (sssa(st)t)");
    g_variant_unref(other);
    EXPECT_FALSE(byte_call_head(nullptr));
  }
  {
    Message m;
    build(m, "/offline_pin", kKey, R"({"fileId":"f"})", {{"bytes", "abc"}});
    auto head = byte_call_head(m.parameters);
    ASSERT_TRUE(head) << head.error();
    auto r = read_byte_members(*head, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a byte call with byte members carries no byte file");
  }
  {
    Message m;
    build(m, "/offline_pin", kKey, R"({"fileId":"f"})", {{"bytes", "abc"}}, 4);
    BridgeResponse r = serve(m);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "\"the byte file holds 3 bytes, not 4\"");
  }
  {
    Message m;
    build(m, "/offline_pin", kKey, R"({"fileId":"f"})", {{"a", "x"}, {"b", "y"}},
          shell::kMaxByteMembers);
    auto r = byte_call_head(m.parameters);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the byte members of a call are larger than allowed");
  }
}

// The resident set of this process now and at its peak, in bytes; the peak starts again here.
struct Resident {
  static std::uint64_t field(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(name)) return std::stoull(line.substr(std::strlen(name))) * 1024;
    }
    return 0;
  }
  static std::uint64_t now() { return field("VmRSS:"); }
  static std::uint64_t peak() { return field("VmHWM:"); }
  static void restart_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
};

// A byte file as large as `size` that costs no memory: a sparse memory file.
int sparse_byte_file(std::uint64_t size) {
  int fd = memfd_create("qvn-test-sparse", MFD_CLOEXEC);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  return fd;
}

// The members a call names lie in one byte file; each is read once, into its own buffer, and a
// call that is refused reads none: a hostile call of 4 GiB costs the shell no memory before its
// sender, key and command have passed, and an admitted one costs about its size, not twice that.
TEST_F(ByteChannel, MembersAreReadOnceAndOnlyForAnAdmittedCall) {
  constexpr std::uint64_t kHuge = 4ull << 30;
  constexpr std::uint64_t kLarge = 256ull << 20;
  struct Case {
    const char* what;
    std::string path;
    std::string key;
    std::uint64_t size;
    int status;
    std::uint64_t most_growth;
  };
  const Case cases[] = {
      {"a wrong key", "/offline_pin", "x", kHuge, 403, 16 << 20},
      {"a command that takes no bytes", "/offline_read", kKey, kHuge, 400, 16 << 20},
      {"an admitted call", "/offline_pin", kKey, kLarge, 200, kLarge + kLarge / 2},
  };
  for (const Case& c : cases) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(st)"));
    g_variant_builder_add(&list, "(st)", "bytes", static_cast<guint64>(c.size));
    Message m;
    m.parameters =
        g_variant_ref_sink(g_variant_new(shell::kByteCallType, c.path.c_str(), c.key.c_str(),
                                         R"({"fileId":"big"})", &list, static_cast<guint64>(0)));
    int fd = sparse_byte_file(c.size);
    m.fds = g_unix_fd_list_new_from_array(&fd, 1);
    const std::uint64_t before = Resident::now();
    Resident::restart_peak();
    BridgeResponse r = serve(m);
    const std::uint64_t growth = Resident::peak() - std::min(before, Resident::peak());
    std::printf("%s, %llu MiB named: the peak resident set grew by %llu MiB\n", c.what,
                static_cast<unsigned long long>(c.size >> 20),
                static_cast<unsigned long long>(growth >> 20));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_LT(growth, c.most_growth) << c.what;
  }
  EXPECT_EQ(fs::file_size(app_dir() / "offline" / "big"), kLarge);
  // The shell still answers.
  EXPECT_EQ(call("/offline_read", R"({"fileId":"never"})").body, "null");
}

TEST_F(ByteChannel, MembersOfEverySizeArriveWhole) {
  // Around the string's inner buffer (15 bytes) and its first growth, and larger.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 29u, 30u, 31u, 4099u}) {
    const std::string content = bytes_of(size);
    const std::string id = "size-" + std::to_string(size);
    BridgeResponse r = call("/offline_pin", R"({"fileId":")" + id + R"("})",
                            {{"other", "abc"}, {"bytes", content}});
    ASSERT_EQ(r.status, 200) << size << ": " << r.body;
    EXPECT_EQ(test::read_file(app_dir() / "offline" / id), content) << size;
  }
}

TEST_F(ByteChannel, OfSeveralMembersWithOneKeyTheLastCounts) {
  BridgeResponse r =
      call("/offline_pin", R"({"fileId":"twice"})", {{"bytes", "first"}, {"bytes", "second"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(test::read_file(app_dir() / "offline" / "twice"), "second");
}

// Memory that runs out while the members are read fails the call with an error answer; the
// process goes on (here: a child whose address space is capped just above what it uses).
TEST_F(ByteChannel, MemoryRunningOutWhileReadingMembersIsAnErrorAnswer) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(st)"));
  g_variant_builder_add(&list, "(st)", "bytes", static_cast<guint64>(1ull << 30));
  Message m;
  m.parameters =
      g_variant_ref_sink(g_variant_new(shell::kByteCallType, "/offline_pin", kKey,
                                       R"({"fileId":"oom"})", &list, static_cast<guint64>(0)));
  int fd = sparse_byte_file(1ull << 30);
  m.fds = g_unix_fd_list_new_from_array(&fd, 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = Resident::field("VmSize:") + (128ull << 20);
        setrlimit(RLIMIT_AS, &cap);
        BridgeResponse r = serve(m);
        std::fprintf(stderr, "%d %s\n", r.status, r.body.c_str());
        BridgeResponse after = call("/offline_read", R"({"fileId":"never"})");
        std::fprintf(stderr, "then %s\n", after.body.c_str());
        std::exit(r.status == 400 && after.body == "null" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "400 \"the byte members cannot be read: out of memory\"\nthen null");
  EXPECT_FALSE(fs::exists(app_dir() / "offline" / "oom"));
}

TEST(ByteChannelReply, JsonTextThatIsNotUtf8TravelsInTheMemoryFile) {
  shell::ByteReply reply = byte_call_reply(BridgeResponse{400, "application/json", "\"\xff\"", {}});
  const ReplyHead head = head_of(reply);
  EXPECT_EQ(head.status, 400u);
  EXPECT_EQ(head.type, "application/json");
  ASSERT_EQ(head.size, 3u);
  EXPECT_EQ(reply_body(reply, head.size), "\"\xff\"");
  g_object_unref(reply.fds);
}

}  // namespace
}  // namespace qvn

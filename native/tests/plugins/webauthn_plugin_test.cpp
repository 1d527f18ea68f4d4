/*
 * Checks passkey registration and sign-in through the webauthn plugin, from argument errors down
 * to the signed bytes. One fixture backs the plugin with a software authenticator whose state is a
 * JSON file, which tests read and rewrite between calls. The other passes in a fake security key
 * that makes its attempts on another thread, so the tests follow it through a locked record and
 * wait with spin_until. Encoding, hashing and signature checks on the test side use OpenSSL
 * directly, so the software authenticator's output is judged by separate code.
 */
#include "plugins/webauthn/webauthn_plugin.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "harness.h"
#include "plugins/webauthn/ceremony.h"
#include "plugins/webauthn/soft_authenticator.h"

namespace qvn::plugins::test {
namespace {

constexpr char kOrigin[] = "quorvane://localhost";

// Decoded here with OpenSSL, not with the plugin's own decoder.
std::string unb64url(std::string text) {
  // EVP_DecodeBlock knows only the standard alphabet, so the two URL-safe characters are mapped
  // back first.
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The outer remainder turns a pad of 4 into 0. A 32-byte digest has 43 characters: 43 % 4 is 3,
  // so one '=' is added.
  const std::size_t pad = (4 - text.size() % 4) % 4;
  text.append(pad, '=');
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  // The block decoder counts padding as zero bytes. For those 43 characters it returns 33, and
  // taking off the pad leaves 32.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string b64url(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text. For 32 bytes the
  // buffer is 4 * 11 + 1 = 45, and the returned count of 44 leaves the NUL out.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string digest(std::string_view bytes) {
  std::string d(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(d.data()));
  return d;
}

// Builds registration options that the plugin accepts as they stand, so a test changes just the
// member it is about. Algorithm -7 is ES256, which is why the signature check below uses P-256
// with SHA-256.
Json creation(std::string challenge, Json extra = Json::object()) {
  Json o{{"challenge", b64url(challenge)},
         {"rp", {{"id", "localhost"}, {"name", "Quorvane"}}},
         {"user", {{"id", b64url("user-1")}, {"name", "a@example.test"}, {"displayName", "A"}}},
         {"pubKeyCredParams", Json::array({{{"type", "public-key"}, {"alg", -7}}})},
         {"attestation", "none"}};
  // Members of `extra` replace whole members of the same name: an `rp` that has only an `id` also
  // drops the default `name`.
  o.update(extra);
  return o;
}

// The sign-in counterpart of creation(). It lists no allowed credentials, so a test that needs a
// particular one passes `allowCredentials` in `extra`.
Json request(std::string challenge, Json extra = Json::object()) {
  Json o{
      {"challenge", b64url(challenge)}, {"rpId", "localhost"}, {"userVerification", "preferred"}};
  o.update(extra);
  return o;
}

// The COSE key's coordinates, found by their labels (-2: 0x21, -3: 0x22, each a 32-byte string).
std::pair<std::string, std::string> cose_point(std::string_view key) {
  // 0x58 0x20 is the CBOR header of a 32-byte string, so each coordinate starts three bytes after
  // its match.
  const auto x = key.find("\x21\x58\x20");
  const auto y = key.find("\x22\x58\x20");
  EXPECT_NE(x, std::string_view::npos);
  EXPECT_NE(y, std::string_view::npos);
  return {std::string(key.substr(x + 3, 32)), std::string(key.substr(y + 3, 32))};
}

// Rebuilds the public key from its two coordinates and checks a DER signature over `message`.
// EVP_DigestVerify does the hashing, so callers pass the message itself and not its digest.
bool openssl_verifies(const std::pair<std::string, std::string>& point, std::string_view message,
                      std::string_view der_signature) {
  // 0x04 marks an uncompressed point, making 1 + 32 + 32 = 65 bytes. The builder holds a pointer
  // to this string until OSSL_PARAM_BLD_to_param, so it must stay alive until then.
  std::string encoded = "\x04" + point.first + point.second;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(from);
  EVP_PKEY_fromdata(from, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // A key that could not be built stays null and ends the check early. Only a result of 1 counts:
  // 0 for a mismatch and negative values for errors both give false.
  const bool ok =
      key && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(der_signature.data()),
                       der_signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(from);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

class WebauthnPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is set before start(), so the path is in place whenever the plugin looks it up.
    env_.emplace(webauthn::kSoftAuthenticatorVariable, file_.string());
    plugin_->start(*app_);
  }
  Answer run(std::string_view command, const Json& args) {
    return call(*plugin_, *app_, command, json_request(args));
  }
  // Failures of a ceremony are JSON objects with a `name`, while argument errors are plain texts.
  // The latter give "" here, so they can't pass for a named failure.
  std::string error_name(const Answer& a) {
    return a.json().is_object() ? a.json().value("name", "") : "";
  }
  // Scripts the software authenticator's next answers. The existing state is read first and
  // written back, since overwriting it with the answer alone would lose the registered
  // credentials.
  void set_answer(const char* answer) {
    Json state = Json::object();
    if (std::filesystem::exists(file_)) state = Json::parse(std::ifstream(file_));
    state["answer"] = answer;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next command reads it.
    std::ofstream(file_) << state.dump();
  }

  // file_ is built from tmp_, so tmp_ has to be declared first. In reverse order, the plugin and
  // the app are destroyed before the environment and the folder are released.
  TempDir tmp_;
  std::filesystem::path file_ = tmp_.path() / "authenticator.json";
  std::optional<ScopedEnv> env_;
  std::unique_ptr<shell::App> app_ = make_app(/*automation=*/true);
  std::unique_ptr<shell::Plugin> plugin_ = make_webauthn_plugin("service.example.test");
};

TEST_F(WebauthnPluginTest, ChecksItsArguments) {
  // The two PIN cases cover type and length: the number 1234 is refused although it has four
  // digits, and "123" is one byte below the minimum of 4.
  const struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"register",
       {{"options", creation("c")}},
       "invalid args `origin` for command `plugin:webauthn|register`: expected a text"},
      {"authenticate",
       {{"origin", kOrigin}, {"options", "text"}},
       "invalid args `options` for command `plugin:webauthn|authenticate`: expected an object"},
      {"send_pin",
       {{"pin", 1234}},
       "invalid args `pin` for command `plugin:webauthn|send_pin`: expected a text"},
      {"send_pin",
       {{"pin", "123"}},
       "invalid args `pin` for command `plugin:webauthn|send_pin`: expected a PIN of 4 to 63 "
       "bytes"},
      {"select_key",
       {{"path", 3}},
       "invalid args `path` for command `plugin:webauthn|select_key`: expected a text or null"},
  };
  for (const auto& c : cases) {
    Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.error(), c.error);
  }
  // `cancel` needs no arguments, yet a byte body is refused even there.
  Answer not_object = call(*plugin_, *app_, "cancel", raw_request("x", {}));
  EXPECT_EQ(not_object.error(), "command `plugin:webauthn|cancel` takes JSON arguments, not bytes");
  EXPECT_EQ(run("sign", Json::object()).error(), "no such command");
  EXPECT_TRUE(run("send_pin", {{"pin", "1234"}}).ok);
  EXPECT_TRUE(run("cancel", Json::object()).ok);
  // Leaving out `path` is allowed and gives the list of keys. The software authenticator comes
  // first here because the app was made with automation on.
  EXPECT_EQ(run("select_key", Json::object()).json()[0]["path"], "software");
}

TEST_F(WebauthnPluginTest, NamesEveryFailureAsThePageExpects) {
  // This registration must come first: it puts a credential into the state file, and its id is
  // what the `excludeCredentials` case needs in order to fail.
  ASSERT_TRUE(run("register", {{"origin", kOrigin}, {"options", creation("first-challenge")}}).ok);
  const std::string id = Json::parse(std::ifstream(file_))["credentials"][0]["id"];
  const Json excluded = {
      {"excludeCredentials", Json::array({{{"type", "public-key"}, {"id", id}}})}};
  // Each case breaks one thing. "test" is a parent of the service's domain but a bare top-level
  // name, so it is refused as a relying party, and the id "other" belongs to no stored credential.
  const struct {
    const char* command;
    Json args;
    const char* name;
  } cases[] = {
      {"register",
       {{"origin", "https://elsewhere.example"}, {"options", creation("c")}},
       "SecurityError"},
      {"register",
       {{"origin", kOrigin}, {"options", creation("c", {{"rp", {{"id", "elsewhere.example"}}}})}},
       "SecurityError"},
      {"authenticate",
       {{"origin", kOrigin}, {"options", request("c", {{"rpId", "test"}})}},
       "SecurityError"},
      {"register",
       {{"origin", kOrigin}, {"options", creation("c", excluded)}},
       "InvalidStateError"},
      {"register",
       {{"origin", kOrigin},
        {"options", creation("c", {{"pubKeyCredParams",
                                    Json::array({{{"type", "public-key"}, {"alg", -257}}})}})}},
       "NotSupportedError"},
      {"register", {{"origin", kOrigin}, {"options", Json{{"rp", Json::object()}}}}, "TypeError"},
      {"authenticate",
       {{"origin", kOrigin},
        {"options",
         request("c", {{"allowCredentials",
                        Json::array({{{"type", "public-key"}, {"id", b64url("other")}}})}})}},
       "NotAllowedError"},
  };
  for (const auto& c : cases) {
    Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(error_name(a), c.name) << a.body;
  }
  // The service's domain (or a parent of it) is a relying party whatever the origin's host.
  EXPECT_EQ(
      error_name(run("authenticate",
                     {{"origin", kOrigin}, {"options", request("c", {{"rpId", "example.test"}})}})),
      "NotAllowedError");
  // The request above already passed the relying party check, since it failed with NotAllowedError
  // and not SecurityError: the stored credential is for "localhost". Once one exists for
  // "example.test", the same request succeeds.
  EXPECT_TRUE(run("register", {{"origin", kOrigin},
                               {"options", creation("c", {{"rp", {{"id", "example.test"}}}})}})
                  .ok);
  EXPECT_TRUE(run("authenticate",
                  {{"origin", kOrigin}, {"options", request("c", {{"rpId", "example.test"}})}})
                  .ok);
  // A "localhost" credential is stored, so this sign-in would succeed without the scripted answer.
  // The page sees the same error name for a cancel and for a timeout.
  set_answer("cancel");
  Answer cancelled = run("authenticate", {{"origin", kOrigin}, {"options", request("c")}});
  EXPECT_EQ(error_name(cancelled), "NotAllowedError");
  EXPECT_EQ(cancelled.json()["message"], "The operation was cancelled.");
  set_answer("timeout");
  EXPECT_EQ(error_name(run("register", {{"origin", kOrigin}, {"options", creation("c")}})),
            "NotAllowedError");
}

TEST_F(WebauthnPluginTest, SoftwareAssertionsVerifyWithOpenSsl) {
  // The options are wrapped in `publicKey` here, while the other tests pass them bare. Both forms
  // have to work.
  Answer made = run("register", {{"origin", kOrigin},
                                 {"options", Json{{"publicKey", creation("register-challenge")}}}});
  ASSERT_TRUE(made.ok) << made.body;
  const Json credential = made.json();
  EXPECT_EQ(credential["type"], "public-key");
  EXPECT_EQ(credential["id"], credential["rawId"]);
  // The whole object is compared, so an added or missing member fails the test as well as a wrong
  // value.
  const Json created = Json::parse(unb64url(credential["response"]["clientDataJSON"]));
  EXPECT_EQ(created, (Json{{"type", "webauthn.create"},
                           {"challenge", b64url("register-challenge")},
                           {"origin", kOrigin},
                           {"crossOrigin", false}}));
  // The attestation object: {"fmt": "none", "attStmt": {}, "authData": ...}.
  const std::string att = unb64url(credential["response"]["attestationObject"]);
  // CBOR bytes: 0xa3 opens a map of three entries, 0x63, 0x64, 0x67 and 0x68 start texts of 3, 4,
  // 7 and 8 bytes, and 0xa0 is an empty map. The literal is split because a hex escape takes in
  // every hex digit that follows, such as the "f" of "fmt" or the "a" of "attStmt".
  const std::string head =
      "\xa3\x63"
      "fmt\x64none\x67"
      "attStmt\xa0\x68"
      "authData";
  ASSERT_EQ(att.substr(0, head.size()), head);
  const std::size_t len_at = head.size();
  // 0x58 means a byte string whose length is in the next single byte, so the authenticator data
  // starts two bytes further on.
  ASSERT_EQ(static_cast<unsigned char>(att[len_at]), 0x58);
  const std::string auth = att.substr(len_at + 2, static_cast<unsigned char>(att[len_at + 1]));
  // Layout of the authenticator data: relying party hash at 0 to 31, flags at 32, counter at 33 to
  // 36, authenticator id at 37 to 52, credential id length at 53 and 54, credential id from 55,
  // then the COSE key.
  EXPECT_EQ(auth.substr(0, 32), digest("localhost"));
  EXPECT_EQ(auth[32] & 0x41, 0x41);  // user present, attested credential data
  EXPECT_EQ(auth.substr(33, 4), std::string(4, '\0'));
  // The length is big-endian: bytes 0x00 0x20 would give 32 and put the key at offset 87. The
  // casts keep a byte of 0x80 or more from turning negative.
  const std::size_t id_len =
      (static_cast<unsigned char>(auth[53]) << 8) | static_cast<unsigned char>(auth[54]);
  EXPECT_EQ(b64url(auth.substr(55, id_len)), credential["id"].get<std::string>());
  const auto point = cose_point(auth.substr(55 + id_len));

  // Registration left the counter at 0 and each sign-in raises it by one, so the two rounds must
  // run in this order with the same credential.
  for (std::uint32_t expected_count : {1u, 2u}) {
    const std::string challenge = "sign-in-challenge-" + std::to_string(expected_count);
    Answer got = run(
        "authenticate",
        {{"origin", kOrigin},
         {"options",
          request(challenge, {{"allowCredentials", Json::array({{{"type", "public-key"},
                                                                 {"id", credential["id"]}}})}})}});
    ASSERT_TRUE(got.ok) << got.body;
    const Json a = got.json();
    EXPECT_EQ(a["id"], credential["id"]);
    EXPECT_EQ(unb64url(a["response"]["userHandle"]), "user-1");
    const std::string client_data = unb64url(a["response"]["clientDataJSON"]);
    EXPECT_EQ(Json::parse(client_data)["challenge"], b64url(challenge));
    EXPECT_EQ(Json::parse(client_data)["type"], "webauthn.get");
    const std::string data = unb64url(a["response"]["authenticatorData"]);
    // A sign-in carries no credential data, which leaves 32 + 1 + 4 = 37 bytes. The assertion
    // stops the test before the fixed offsets below are used.
    ASSERT_EQ(data.size(), 37u);
    EXPECT_EQ(data.substr(0, 32), digest("localhost"));
    EXPECT_EQ(data[32] & 0x01, 0x01);
    // The counter is four big-endian bytes, 00 00 00 01 in the first round. The explicit length of
    // 3 is needed because the text would otherwise end at its first NUL.
    EXPECT_EQ(data.substr(33), std::string("\0\0\0", 3) + static_cast<char>(expected_count));
    const std::string signature = unb64url(a["response"]["signature"]);
    // The signed message is the authenticator data followed by the SHA-256 digest of the client
    // data, taken over the exact bytes received and not over re-serialised JSON.
    EXPECT_TRUE(openssl_verifies(point, data + digest(client_data), signature));
    // One added space changes the digest, so the same signature must fail. This shows that the
    // check above can tell a wrong message from a right one.
    EXPECT_FALSE(openssl_verifies(point, data + digest(client_data + " "), signature));
  }
  // The credentials in this file have a `privateKey` member, so the group must not be able to read
  // it.
  EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

// The variable is set just as in the fixture and only automation is off, so naming the file is not
// enough to enable the software authenticator.
TEST(WebauthnPluginWithoutAutomation, NeverUsesTheSoftwareAuthenticator) {
  TempDir tmp;
  const auto file = tmp.path() / "authenticator.json";
  ScopedEnv env(webauthn::kSoftAuthenticatorVariable, file.string());
  auto app = make_app(/*automation=*/false);
  auto plugin = make_webauthn_plugin("service.example.test");
  plugin->start(*app);
  Answer listed = call(*plugin, *app, "select_key", json_request(Json::object()));
  ASSERT_TRUE(listed.ok);
  // The machine running the test may have keys of its own, so the list's length is not checked. An
  // empty list passes.
  for (const Json& key : listed.json()) EXPECT_NE(key["path"], "software");
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace qvn::plugins::test

namespace qvn::plugins::test {
namespace {

TEST_F(WebauthnPluginTest, AFileWithMembersOfTheWrongTypeIsAnErrorAnswer) {
  const std::string file = file_.string();
  // Each text has one member of the wrong type. Absent members are not reported in its place: the
  // `signCount` case has no `privateKey`, yet its message names `signCount`.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"answer":5})", "\"answer\" is not a text"},
      {R"({"credentials":{}})", "\"credentials\" is not a list"},
      {R"({"credentials":[5]})", "credential 0 is not an object"},
      {R"({"credentials":[{"id":"AA","rpId":7}]})", "credential 0 \"rpId\" is not a text"},
      {R"({"credentials":[{"id":true,"rpId":"localhost"}]})", "credential 0 \"id\" is not a text"},
      {R"({"credentials":[{"id":"AA","rpId":"localhost","privateKey":null}]})",
       "credential 0 \"privateKey\" is not a text"},
      {R"({"credentials":[{"id":"AA","rpId":"localhost","signCount":"1"}]})",
       "credential 0 \"signCount\" is not a count"},
      {R"({"credentials":[{"id":"AA","rpId":"localhost","userHandle":[]}]})",
       "credential 0 \"userHandle\" is not a text"},
  };
  for (const auto& c : cases) {
    std::ofstream(file_) << c.text;
    // Both commands must report the same message, so the state is checked in full even for a
    // registration, which adds a credential of its own.
    for (const char* command : {"register", "authenticate"}) {
      Json options = std::string(command) == "register" ? creation("c") : request("c");
      Answer a = run(command, {{"origin", kOrigin}, {"options", options}});
      EXPECT_FALSE(a.ok) << c.text;
      EXPECT_EQ(error_name(a), "UnknownError") << c.text;
      EXPECT_EQ(a.json().value("message", ""), "software authenticator: " + file + ": " + c.message)
          << c.text;
    }
  }
  // The client goes on: a good file works again.
  std::ofstream(file_) << "{}";
  EXPECT_TRUE(run("register", {{"origin", kOrigin}, {"options", creation("c")}}).ok);
}

// A security key that records the PIN each attempt was given; while `hold` is set an attempt
// waits until it is cancelled, as a key waits for its touch.
struct RecordingKey {
  // Guards `pins`, which the ceremony's thread appends to while the test's thread reads it. `hold`
  // is atomic because the waiting loop reads it without this lock.
  std::mutex mutex;
  std::vector<std::optional<std::string>> pins;
  std::atomic<bool> hold{false};

  std::size_t attempts() {
    std::lock_guard lock(mutex);
    return pins.size();
  }
  // Returns a copy, so the caller needs no lock afterwards. An index past the last attempt throws
  // from at().
  std::optional<std::string> pin(std::size_t i) {
    std::lock_guard lock(mutex);
    return pins.at(i);
  }
};

class WebauthnPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SecurityKeyCeremonies keys;
    // The lambda shares ownership of the record, so an attempt still running on its thread keeps
    // it alive even when the fixture is gone.
    keys.make_credential = [key = key_](const std::string&, const webauthn::CreationOptions& o,
                                        const std::string& origin,
                                        const std::optional<std::string>& pin,
                                        webauthn::Cancel& cancel)
        -> std::expected<webauthn::MadeCredential, webauthn::KeyFailure> {
      {
        // The lock ends with this block, before the wait. Held any longer, it would block
        // attempts(), and a test could not see that the attempt has begun.
        std::lock_guard lock(key->mutex);
        key->pins.push_back(pin);
      }
      while (key->hold && !cancel.cancelled()) g_usleep(1000);
      // Checked after the wait, so a cancel that came first wins even if `hold` is cleared
      // straight afterwards. The reload case depends on this.
      if (cancel.cancelled()) {
        return std::unexpected(
            webauthn::KeyFailure{{webauthn::kNotAllowed, "The operation was cancelled."}});
      }
      return webauthn::MadeCredential{
          "key-id",
          webauthn::client_data_json("webauthn.create", o.challenge, origin),
          webauthn::none_attestation("auth"),
          {"usb"},
          "cross-platform"};
    };
    // The plugin is made here and not at its declaration because it takes over the fake key's
    // callbacks.
    plugin_ = make_webauthn_plugin("service.example.test", std::move(keys));
    plugin_->start(*app_);
  }

  Answer run(std::string_view command, const Json& args) {
    return call(*plugin_, *app_, command, json_request(args));
  }

  // Starts a registration that answers later, into `answer`.
  void start_register(std::optional<Answer>& answer) {
    shell::Request request = json_request({{"origin", kOrigin}, {"options", creation("c")}});
    // The callback writes through a reference, so the caller's `answer` must outlive the ceremony.
    // The responder is a member because handle() returns before the answer is there.
    pending_.emplace([&answer](shell::Response r) {
      answer = Answer{r.ok, std::move(r.content_type), std::move(r.body)};
    });
    // True means that the command was recognised, not that it has finished.
    ASSERT_TRUE(plugin_->handle(*app_, "register", request, {}, *pending_));
  }

  std::shared_ptr<RecordingKey> key_ = std::make_shared<RecordingKey>();
  std::unique_ptr<shell::App> app_ = make_app();
  std::unique_ptr<shell::Plugin> plugin_;
  std::optional<shell::Responder> pending_;
};

TEST_F(WebauthnPinTest, APinSentWhileNoCeremonyRunsIsDropped) {
  EXPECT_TRUE(run("send_pin", {{"pin", "1234"}}).ok);
  ASSERT_TRUE(run("register", {{"origin", kOrigin}, {"options", creation("c")}}).ok);
  // Exactly one attempt makes index 0 the registration that followed the early PIN.
  ASSERT_EQ(key_->attempts(), 1u);
  EXPECT_EQ(key_->pin(0), std::nullopt);
}

TEST_F(WebauthnPinTest, APinIsDroppedAtAReloadAndWhenItsCeremonyEndsWithoutIt) {
  struct Case {
    const char* what;
    bool reload;  // the page reloads during the ceremony; otherwise the key goes on without a PIN
  };
  for (const Case& c : {Case{"a page reload", true}, Case{"a ceremony that needed none", false}}) {
    // Holding the key keeps the ceremony running, so the PIN below arrives during it and not
    // before or after.
    key_->hold = true;
    std::optional<Answer> first;
    // Counted before the ceremony starts: its key may make the attempt at once, on its thread.
    const std::size_t before = key_->attempts();
    start_register(first);
    // In the first round the count goes from 0 to 1, and the registration at the end makes it 2,
    // so the second round waits for 3. Sending the PIN before the attempt shows up could miss the
    // ceremony.
    ASSERT_TRUE(spin_until([&] { return key_->attempts() == before + 1; })) << c.what;
    EXPECT_TRUE(run("send_pin", {{"pin", "5678"}}).ok) << c.what;
    if (c.reload) {
      plugin_->page_reloaded();
    }
    // Released only after the reload. The other way round, the attempt could succeed before it is
    // cancelled.
    key_->hold = false;
    ASSERT_TRUE(spin_until([&] { return first.has_value(); })) << c.what;
    EXPECT_EQ(first->ok, !c.reload) << c.what << ": " << first->body;

    ASSERT_TRUE(run("register", {{"origin", kOrigin}, {"options", creation("c")}}).ok) << c.what;
    // The latest attempt belongs to the second registration. A value here would mean that "5678"
    // had been carried over from the first.
    EXPECT_EQ(key_->pin(key_->attempts() - 1), std::nullopt) << c.what;
  }
}

TEST(RelyingParty, IsTheHostOrARegistrableParentAndAnAddressOnlyItself) {
  const struct {
    const char* origin;
    const char* rp_id;
    const char* service_host;
    bool admitted;
  } cases[] = {
      {"quorvane://localhost", "127.0.0.1", "127.0.0.1", true},
      {"quorvane://localhost", "0.0.1", "127.0.0.1", false},
      {"quorvane://localhost", "0.1", "127.0.0.1", false},
      {"quorvane://localhost", "1", "127.0.0.1", false},
      {"quorvane://localhost", "::1", "::1", true},
      {"quorvane://localhost", "quorvane.co.uk", "files.quorvane.co.uk", true},
      {"quorvane://localhost", "co.uk", "files.quorvane.co.uk", false},
      {"quorvane://localhost", "uk", "files.quorvane.co.uk", false},
      {"quorvane://localhost", "github.io", "quorvane.github.io", false},
      {"quorvane://localhost", "example.test", "service.example.test", true},
      {"https://app.example.com", "example.com", "", true},
      {"https://app.example.com", "com", "", false},
      {"https://app.example.com", "ample.com", "", false},
  };
  for (const auto& c : cases) {
    auto rp = webauthn::relying_party(c.origin, c.rp_id, c.service_host);
    EXPECT_EQ(rp.has_value(), c.admitted) << c.rp_id << " for " << c.service_host;
    if (rp) {
      EXPECT_EQ(*rp, c.rp_id);
    } else {
      EXPECT_EQ(rp.error().name, webauthn::kSecurity);
    }
  }
}

}  // namespace
}  // namespace qvn::plugins::test

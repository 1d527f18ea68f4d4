/*
 * Runs the opener plugin's commands and checks which URLs and paths it lets through. The fixture
 * names a log file in a temporary folder through an environment variable, and an admitted call
 * shows up there as one line. The tests compare the answer and then the log, so a call that is
 * refused but still acts would be noticed.
 */
#include "plugins/opener/opener_plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"

namespace qvn::plugins::test {
namespace {

// The opener's global scope, as the capability data defines it.
shell::ScopeSet opener_scope() {
  shell::ScopeSet s;
  for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    s.global.allow.push_back(Json{{"url", p}});
  }
  return s;
}

class OpenerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace(kOpenerLogVariable, log_.string());
    plugin_->start(*app_);
  }
  Answer run(std::string_view command, const Json& args) {
    return call(*plugin_, *app_, command, json_request(args), opener_scope());
  }
  // A log that was not created reads as empty text, because the stream fails to open and both
  // iterators are then equal.
  std::string logged() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Declaration order matters: log_ is built from tmp_, and destruction in reverse order removes
  // the plugin and the app before env_ and tmp_.
  TempDir tmp_;
  std::filesystem::path log_ = tmp_.path() / "opened.txt";
  std::optional<ScopedEnv> env_;
  std::unique_ptr<shell::App> app_ = make_app(/*automation=*/true);
  std::unique_ptr<shell::Plugin> plugin_ = make_opener_plugin();
};

TEST_F(OpenerPluginTest, OpensOnlyMailTelephoneAndWebUrls) {
  struct Case {
    const char* url;
    bool admitted;
  };
  // The last case shows that the scheme is matched without regard to case, while the log keeps the
  // URL as it was written.
  const Case cases[] = {
      {"mailto:someone@example.test", true},
      {"tel:+4912345", true},
      {"http://example.test/a", true},
      {"https://example.test:8443/b?c#d", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quorvane://localhost/dashboard", false},
      {"smb://server/share", false},
      {"HTTPS://EXAMPLE.TEST/", true},
  };
  std::string expected_log;
  for (const Case& c : cases) {
    Answer a = run("open_url", {{"url", c.url}});
    EXPECT_EQ(a.ok, c.admitted) << c.url << ": " << a.body;
    if (c.admitted) {
      expected_log += std::string(c.url) + "\n";
    } else {
      EXPECT_EQ(a.error(), std::string("URL not allowed: ") + c.url +
                               " (only mailto, tel, http and https URLs are opened)");
    }
  }
  EXPECT_EQ(logged(), expected_log);
}

TEST_F(OpenerPluginTest, RefusesAChosenProgram) {
  // This URL is admitted on its own, so the refusal comes from `with`.
  Answer a = run("open_url", {{"url", "https://example.test/"}, {"with", "/bin/sh"}});
  EXPECT_EQ(a.error(), "opening https://example.test/ with a chosen program is not allowed");
  EXPECT_EQ(logged(), "");
}

TEST_F(OpenerPluginTest, RevealsAnExistingItem) {
  // The added "/./" must be gone from the log, which shows that the path is normalised first.
  EXPECT_TRUE(run("reveal_item_in_dir", {{"path", log_.parent_path().string() + "/./"}}).ok);
  EXPECT_EQ(logged(), "reveal:" + log_.parent_path().string() + "\n");
  Answer missing = run("reveal_item_in_dir", {{"paths", Json::array({"/no/such/thing"})}});
  EXPECT_EQ(missing.error(), "cannot reveal /no/such/thing: no such file or folder");
}

TEST(OpenerPageScript, SendsQualifyingClicksToOpenUrl) {
  auto scripts = make_opener_plugin()->page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("'plugin:opener|open_url'"), std::string::npos);
}

}  // namespace
}  // namespace qvn::plugins::test

/*
 * Drives the dialog plugin without a window: answers prepared in an environment variable stand in
 * for the user's choices and are used up in order, one per dialog. Each command turns its answer
 * into the result the page receives, and a path picked to save or open is also admitted to the
 * app's picked paths. The suggested file name, the source of the answers and the script added to
 * pages are tested on their own as well.
 */
#include "plugins/dialog/dialog_plugin.h"

#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "plugins/dialog/answers.h"
#include "plugins/fs/picked_paths.h"

namespace qvn::plugins::test {
namespace {

namespace fs = std::filesystem;

// Both kinds of slash separate folders. What is left may be empty, as for "folder/" or "x/..", and
// a caller has to handle that.
TEST(SuggestedFileName, KeepsOnlyTheBaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/tmp/x/notes.txt", "notes.txt"},
      {"a\\b\\c.docx", "c.docx"},
      {"folder/", ""},
      {"..", ""},
      {"x/..", ""},
      {".", ""},
      {"", ""},
      {"line\nbreak.txt", "linebreak.txt"},
      // Bidirectional controls would make the name show another extension than it has.
      {"invoice\u202Etxt.exe", "invoicetxt.exe"},
      {"\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069h\u200Ei\u200Fj\u061Ck.pdf",
       "abcdefghijk.pdf"},
      {"\u202E", ""},
      // Other text, and bytes that are not UTF-8, stay as they were.
      {"r\u00E9sum\u00E9 \u05E9\u05DC\u05D5\u05DD \u2014 \U0001F600.txt",
       "r\u00E9sum\u00E9 \u05E9\u05DC\u05D5\u05DD \u2014 \U0001F600.txt"},
      {"a\xE2\x80"
       "b\xFF.txt",
       "a\xE2\x80"
       "b\xFF.txt"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(suggested_file_name(given), expected) << given;
  }
}

TEST(PreparedAnswers, AreHonouredOnlyUnderAutomation) {
  ScopedEnv env(kDialogAnswersVariable, "[true]");
  // The variable is set, yet without automation it is ignored, so prepared answers cannot replace
  // real dialogs in normal use.
  EXPECT_FALSE(PreparedAnswers::from_environment(false).has_value());
  auto answers = PreparedAnswers::from_environment(true);
  ASSERT_TRUE(answers.has_value());
  EXPECT_EQ(answers->next().value(), true);
  // The list held one answer, which the line above used up; running out is an error, not a
  // cancelled dialog.
  EXPECT_EQ(answers->next().error(), "no prepared dialog answer left (QVN_TEST_DIALOG_ANSWERS)");
}

TEST(PreparedAnswers, AFileIsReadAgainAtEveryDialog) {
  TempDir tmp;
  const fs::path file = tmp.path() / "answers.json";
  std::ofstream(file) << "[1]";
  PreparedAnswers answers(file.string());
  EXPECT_EQ(answers.next().value(), 1);
  // The position survives the new reading: one answer has been used, so the next is the second
  // element of the rewritten list, 2.
  std::ofstream(file) << "[1, 2]";
  EXPECT_EQ(answers.next().value(), 2);
  std::ofstream(file) << "{";
  EXPECT_EQ(answers.next().error(),
            "the prepared dialog answers (QVN_TEST_DIALOG_ANSWERS) are not a JSON list");
}

class DialogPluginTest : public ::testing::Test {
 protected:
  // Sets the variable before the plugin starts. The optional lets the value be chosen by each
  // test, and keeps the variable set until the fixture goes away.
  void start(const Json& answers) {
    env_.emplace(kDialogAnswersVariable, answers.dump());
    plugin_->start(*app_);
  }
  Answer run(std::string_view command, const Json& args) {
    return call(*plugin_, *app_, command, json_request(args));
  }

  TempDir tmp_;
  std::optional<ScopedEnv> env_;
  // Automation must be on, or the prepared answers would be ignored.
  std::unique_ptr<shell::App> app_ = make_app(/*automation=*/true);
  std::unique_ptr<shell::Plugin> plugin_ = make_dialog_plugin();
};

TEST_F(DialogPluginTest, SaveSuggestsOnlyTheBaseNameAndAdmitsThePick) {
  const std::string folder = tmp_.path().string();
  // One answer for each save below: a folder that gets "passwd" added, the same folder with a
  // suggestion that reduces to nothing, and null for a cancelled dialog.
  start(Json::array({{{"folder", folder}}, {{"folder", folder}}, nullptr}));
  Answer saved = run("save", {{"options", {{"defaultPath", "../../etc/passwd"}}}});
  EXPECT_EQ(saved.json(), folder + "/passwd");
  // The admitted path is the resolved one, so the test resolves links in the temporary folder's
  // path before asking.
  EXPECT_TRUE(picked_paths(*app_).admits(fs::canonical(tmp_.path()).string() + "/passwd"));

  Answer nameless = run("save", {{"options", {{"defaultPath", "x/.."}}}});
  EXPECT_EQ(nameless.error(), "no suggested name to save under");

  Answer cancelled = run("save", {{"options", {{"defaultPath", "a.txt"}}}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.json().is_null());
  // Only the first save counts; neither the refused nor the cancelled one admits a path.
  EXPECT_EQ(picked_paths(*app_).size(), 1u);
}

TEST_F(DialogPluginTest, OpenAnswersThePickedFolder) {
  const std::string folder = tmp_.path().string();
  start(Json::array({folder, Json::array({folder}), nullptr}));
  EXPECT_EQ(run("open", {{"options", {{"directory", true}, {"multiple", false}}}}).json(), folder);
  EXPECT_EQ(run("open", {{"options", {{"multiple", true}}}}).json(), Json::array({folder}));
  EXPECT_TRUE(run("open", {{"options", {{"directory", true}}}}).json().is_null());
  EXPECT_TRUE(picked_paths(*app_).admits(fs::canonical(tmp_.path()).string()));
  // All three answers are used up by now, so this text also shows that arguments are checked
  // before an answer is taken.
  EXPECT_EQ(run("open", {{"options", {{"directory", "yes"}}}}).error(),
            "invalid args `directory` for command `plugin:dialog|open`: expected a boolean");
}

TEST_F(DialogPluginTest, MessageAnswersWhetherOkWasChosen) {
  // The text "Ok" counts as agreement just like true.
  start(Json::array({true, false, "Ok"}));
  EXPECT_EQ(
      run("message", {{"message", "Delete?"}, {"okLabel", "OK"}, {"cancelLabel", "Cancel"}}).json(),
      true);
  EXPECT_EQ(run("message", {{"message", "Delete?"}, {"buttons", "OkCancel"}}).json(), false);
  EXPECT_EQ(run("message", {{"message", "Done"}}).json(), true);
  // No answer is left here either, so the wrong type is reported first.
  EXPECT_EQ(run("message", {{"message", 3}}).error(),
            "invalid args `message` for command `plugin:dialog|message`: expected a text");
}

TEST(DialogPageScript, ReplacesAlertAndConfirmThroughMessage) {
  auto plugin = make_dialog_plugin();
  auto scripts = plugin->page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("window.alert"), std::string::npos);
  // The replacement is async and so returns a promise; a page must await it, because the promise
  // itself is truthy even when the user cancels.
  EXPECT_NE(scripts[0].find("window.confirm = async function"), std::string::npos);
  EXPECT_NE(scripts[0].find("'plugin:dialog|message'"), std::string::npos);
}

}  // namespace
}  // namespace qvn::plugins::test

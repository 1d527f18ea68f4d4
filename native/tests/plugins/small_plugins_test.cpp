// The share sheet and the Material colours plugin: fixed answers on this desktop.
#include <gtest/gtest.h>

#include "harness.h"
#include "plugins/m3/m3_plugin.h"
#include "plugins/share_sheet/share_sheet_plugin.h"

namespace qvn::plugins::test {
namespace {

TEST(ShareSheetPlugin, SaysThereIsNoShareSheet) {
  auto app = make_app();
  auto plugin = make_share_sheet_plugin();
  EXPECT_EQ(plugin->name(), "share-sheet");
  EXPECT_EQ(call(*plugin, *app, "can_share", json_request({})).json(), false);
  EXPECT_TRUE(call(*plugin, *app, "cleanup", json_request({})).ok);
  // The options are filled in, so the expected error is about the missing share sheet and not
  // about absent arguments.
  Answer share =
      call(*plugin, *app, "share", json_request({{"options", {{"title", "t"}, {"text", "x"}}}}));
  EXPECT_FALSE(share.ok);
  EXPECT_EQ(share.error(), kNoShareSheet);
  // This compares the raw body, so the quotes belong to the expected text: an error travels as a
  // JSON string.
  EXPECT_EQ(call(*plugin, *app, "other", json_request({})).body, "\"no such command\"");
}

TEST(M3Plugin, AnswersNeutralValues) {
  auto app = make_app();
  auto plugin = make_m3_plugin();
  EXPECT_EQ(plugin->name(), "m3");
  // The body has to parse as JSON null, so the page gets a real answer it can read as "no colours"
  // and not an error.
  EXPECT_TRUE(call(*plugin, *app, "colors", json_request({})).json().is_null());
  EXPECT_TRUE(call(*plugin, *app, "bar_color", json_request({{"color", "#fff"}})).json().is_null());
  EXPECT_EQ(call(*plugin, *app, "insets", json_request({})).json(),
            Json::parse(R"({"top":0,"right":0,"bottom":0,"left":0})"));
}

}  // namespace
}  // namespace qvn::plugins::test

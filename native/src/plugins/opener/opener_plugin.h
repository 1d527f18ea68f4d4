// opener_plugin.h: the "opener" plugin, URLs and folders opened by the desktop's own handlers.
//
// Routes (arguments -> reply):
//   open_url {url, with: absent} -> null once the desktop's default handler for the URL was
//        started (g_app_info_launch_default_for_uri: never through a shell); refused unless the
//        URL matches the opener's scope (mailto, tel, http and https), and refused when `with`
//        names a program
//   reveal_item_in_dir {path} or {paths: [...]} -> null: shows the item in the file manager
//        (org.freedesktop.FileManager1), or opens its folder when no file manager answers
// Its page script (page/opener.js) sends qualifying link clicks here. The window hands the
// page's new-window requests to open_url as well, with the opener's scope.
// With --automation and QVN_TEST_OPENER_LOG naming a file, URLs are appended to that file, one
// a line (a revealed item as "reveal:" + its path), instead of being opened: a normal start
// never honours the variable. Main thread only.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace qvn::plugins {

inline constexpr char kOpenerLogVariable[] = "QVN_TEST_OPENER_LOG";

std::unique_ptr<shell::Plugin> make_opener_plugin();

}  // namespace qvn::plugins

// share_sheet_plugin.h: the "share-sheet" plugin. Linux desktops have no system share sheet, so
// "share" fails with a text that says so (the page then offers the download instead),
// "can_share" answers false and "cleanup" has nothing to do. Main thread only.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace qvn::plugins {

inline constexpr char kNoShareSheet[] =
    "sharing is not available: this desktop (Linux) has no system share sheet";

std::unique_ptr<shell::Plugin> make_share_sheet_plugin();

}  // namespace qvn::plugins

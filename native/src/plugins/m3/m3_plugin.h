// m3_plugin.h: the "m3" plugin (Material colours). The desktop has no system palette, bar colour
// or screen insets, so its routes answer neutral values: "colors" null (no palette), "bar_color"
// null (nothing changed), "insets" all zero. The page calls none of them. Main thread only.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace qvn::plugins {

std::unique_ptr<shell::Plugin> make_m3_plugin();

}  // namespace qvn::plugins

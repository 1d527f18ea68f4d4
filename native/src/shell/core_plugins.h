// core_plugins.h: the shell's own plugins, present in every application before the registered
// ones: "resources" (closing resources a plugin handed out) and "app" (name, version, identifier).
#pragma once

#include <memory>
#include <vector>

#include "shell/plugin.h"

namespace qvn::shell {

std::vector<std::unique_ptr<Plugin>> make_core_plugins();

}  // namespace qvn::shell

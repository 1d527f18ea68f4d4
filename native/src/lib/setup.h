// setup.h: the setup hook, run once on the main thread after the window exists and before the
// page's first request is answered. Prepares the on-disk home and registers the states the
// native commands use.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"

namespace qvn {

std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace qvn

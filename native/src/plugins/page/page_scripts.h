// page_scripts.h: the plugins' page scripts, compiled in from plugins/page/*.js. The window runs
// them in every page of the local origin after the bridge's start-up script, before the page's
// own scripts.
#pragma once

#include <string_view>

namespace qvn::plugins {

// Replaces alert (a message that does not wait) and confirm (a promise of OK or Cancel).
extern const std::string_view kDialogPageScript;
// Sends qualifying link clicks (target "_blank", or ctrl or shift held) to the URL opener.
extern const std::string_view kOpenerPageScript;

}  // namespace qvn::plugins

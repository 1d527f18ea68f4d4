// page_scripts.h: the shell's own page scripts, compiled in from shell/page/.
#pragma once

#include <string_view>

namespace qvn::shell {

// The bridge's start-up script; "__QVN_INVOKE_KEY__" stands where the run's key goes.
extern const std::string_view kIpcInitScript;
inline constexpr std::string_view kInvokeKeyPlaceholder = "__QVN_INVOKE_KEY__";

}  // namespace qvn::shell

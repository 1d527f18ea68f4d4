// csp.h: the content security policy of every page the shell serves, with the profile's hosts.
//
// The page server adds the answer's script nonce and the script hashes to script-src; nothing
// else changes per answer.
#pragma once

#include <string>

#include "config/settings.h"

namespace qvn::config {

// The origin through which the bridge is reached in its http form; connect-src admits it and
// the page's fetch redirect leaves it alone.
inline constexpr char kBridgeHttpOrigin[] = "http://ipc.localhost";

std::string content_security_policy(const BuildSettings& settings);

}  // namespace qvn::config

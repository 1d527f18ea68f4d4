// webauthn_plugin.h: the "webauthn" plugin, passkeys for the page.
//
// Routes (arguments -> reply):
//   register {origin, options} -> the new credential, in the JSON form of the browsers' toJSON()
//   authenticate {origin, options} -> the assertion, in the same form
//   send_pin {pin} -> null: the security key's PIN for the running (or the next) ceremony
//   select_key {} -> [{path, manufacturer, product}]: the keys plugged in;
//   select_key {path} -> null: use that key from now on ({path: null} goes back to the first)
//   cancel {} -> null: the running ceremony gives up and fails with NotAllowedError
// `options` are the server's public-key options (or an object holding them as `publicKey`).
// `origin` must be the page's own origin: the client data carries it, and a page could otherwise
// obtain assertions meant for another site. The relying party must be the origin's host (or a
// parent domain of it) or the service's own domain of the build settings.
// Ceremony failures are {name, message} with the names the page tests: "NotAllowedError" (the
// user cancelled, the time ran out, no matching passkey), "InvalidStateError" (the authenticator
// already holds an excluded credential), "SecurityError", "NotSupportedError", "TypeError".
// Argument faults are the shell's argument texts. Security keys are reached through libfido2 on a
// worker thread; a key that needs its PIN gets it from send_pin or from a dialog that asks.
// Under --automation, QVN_TEST_WEBAUTHN selects the software authenticator (soft_authenticator.h).
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "shell/plugin.h"

namespace qvn::plugins {

// `service_host`: the service's domain, a relying party the page may always name.
std::unique_ptr<shell::Plugin> make_webauthn_plugin(std::string service_host);
// With the host of the compiled-in build settings.
std::unique_ptr<shell::Plugin> make_webauthn_plugin();

}  // namespace qvn::plugins

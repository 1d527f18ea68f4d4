// webauthn_plugin.h: the "webauthn" plugin, passkeys for the page.
//
// Routes (arguments -> reply):
//   register {origin, options} -> the new credential, in the JSON form of the browsers' toJSON()
//   authenticate {origin, options} -> the assertion, in the same form
//   send_pin {pin} -> null: the security key's PIN for the running ceremony; sent while none
//                    runs, it is dropped, and one that ceremony did not use ends with it (a PIN is
//                    never kept for a later ceremony, nor across a page reload)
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

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugins/webauthn/security_keys.h"
#include "shell/plugin.h"

namespace qvn::plugins {

// The two ceremonies on a security key; libfido2's (security_keys.h) unless a test gives others.
// They run on a worker thread.
struct SecurityKeyCeremonies {
  std::function<std::expected<webauthn::MadeCredential, webauthn::KeyFailure>(
      const std::string& path, const webauthn::CreationOptions&, const std::string& origin,
      const std::optional<std::string>& pin, webauthn::Cancel&)>
      make_credential = webauthn::key_make_credential;
  std::function<std::expected<webauthn::Assertion, webauthn::KeyFailure>(
      const std::string& path, const webauthn::RequestOptions&, const std::string& origin,
      const std::optional<std::string>& pin, webauthn::Cancel&)>
      get_assertion = webauthn::key_get_assertion;
};

// `service_host`: the service's domain, a relying party the page may always name.
std::unique_ptr<shell::Plugin> make_webauthn_plugin(std::string service_host,
                                                    SecurityKeyCeremonies keys = {});
// With the host of the compiled-in build settings.
std::unique_ptr<shell::Plugin> make_webauthn_plugin();

}  // namespace qvn::plugins

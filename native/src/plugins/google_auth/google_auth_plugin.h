// google_auth_plugin.h: the "google-auth" plugin, Google sign-in the way desktop programs do it.
//
// Routes (arguments -> reply):
//   sign_in {payload: {clientId, scopes}} -> {idToken, accessToken, expiresIn, scopes}: the
//        authorisation code flow with PKCE (S256). A listener on 127.0.0.1 at a random port takes
//        the redirect (one request, its state checked, then closed); the system browser is opened
//        on the authorisation URL through the URL opener; the code is exchanged at the token
//        endpoint for the ID token. A new sign_in ends one still waiting.
//   refresh_token {payload?: {clientId}} -> the same shape, from the refresh token of the last
//        sign-in of this run
//   sign_out {} -> null: ends a waiting sign-in and forgets the tokens
// The endpoints and the optional client secret are settings of the build profile; the client
// identifier comes from the page (also a build setting). Tokens stay in memory only, the refresh
// token never reaches the page, and no code or token is ever logged or put in an error text.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "shell/plugin.h"

namespace qvn::plugins {

struct GoogleEndpoints {
  std::string authorization;  // e.g. https://accounts.google.com/o/oauth2/v2/auth
  std::string token;          // e.g. https://oauth2.googleapis.com/token
  std::string client_secret;  // empty: none is sent
};

std::unique_ptr<shell::Plugin> make_google_auth_plugin(GoogleEndpoints endpoints);
// With the endpoints of the compiled-in build settings.
std::unique_ptr<shell::Plugin> make_google_auth_plugin();

}  // namespace qvn::plugins

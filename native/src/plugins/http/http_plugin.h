// http_plugin.h: the "http" plugin, the page's fetch over libsoup with a persistent cookie jar.
//
// Routes (each granted with the URL scope of the service's hosts):
//   fetch {clientConfig: {method, url, headers: [[name, value]], data: null | [bytes],
//          maxRedirections, connectTimeout, proxy, danger}}      -> request rid
//   fetch_send {rid: request}   -> {status, statusText, url, headers, rid: body}
//   fetch_read_body {rid: body} -> bytes: the next piece, then one flag byte (1 = ended; the
//                                  bytes before a 1 are empty and not used)
//   fetch_cancel {rid: request}, fetch_cancel_body {rid: body} -> null
// The URL is checked against the scope when the request is made and again for every redirect
// hop, which the plugin follows itself for that reason. `proxy` and `danger` are ignored: the
// page cannot switch off certificate checks or route traffic elsewhere. Set-Cookie never reaches
// the page (the jar keeps the session), and no cookie or authorisation value is ever logged.
//
// `start` opens the cookie store at "<local data dir>/.cookies" (the folder is created when
// missing; the file itself is 0600). Requests and bodies are resources of the page: a reload
// cancels and frees them. Main thread only; network work runs asynchronously on the GLib loop.
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace qvn::plugins {

struct HttpOptions {
  // Used when the page gives no positive connectTimeout (milliseconds).
  unsigned default_connect_timeout_ms = 30'000;
  unsigned max_redirections = 20;
};

std::unique_ptr<shell::Plugin> make_http_plugin(HttpOptions options = {});

}  // namespace qvn::plugins

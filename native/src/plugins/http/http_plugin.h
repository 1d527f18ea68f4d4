// http_plugin.h: the "http" plugin, the page's fetch over libsoup with a persistent cookie jar.
//
// Routes (each granted with the URL scope of the service's hosts):
//   fetch {clientConfig: {method, url, headers: [[name, value]], data: null | [bytes],
//          maxRedirections, connectTimeout, proxy, danger}}      -> request rid
//   fetch_send {rid: request}   -> {status, statusText, url, headers, rid: body}
//   fetch_read_body {rid: body} -> bytes: the next piece, then one flag byte (1 = ended; the
//                                  bytes before a 1 are empty and not used)
//   fetch_read_body {rid: body, wholeUpTo: n} -> bytes: the whole body once it has arrived, then
//                                  flag 1; or flag 2 alone when the body brings more than n bytes
//                                  (what came is dropped and the connection closed). Asked
//                                  before any piece was read; reading then goes on to the end.
//   fetch_cancel {rid: request}, fetch_cancel_body {rid: body} -> null
// The URL is checked against the scope when the request is made and again for every redirect
// hop, which the plugin follows itself for that reason. `proxy` and `danger` are ignored: the
// page cannot switch off certificate checks or route traffic elsewhere. Set-Cookie never reaches
// the page (the jar keeps the session), and no cookie or authorisation value is ever logged.
//
// Bodies are bounded twice. An answer of the service's API may carry at most `max_answer_bytes`:
// one that says or turns out to be larger fails with an error naming the URL and the bound, and
// what arrived of it is dropped. Answers of the storage origin are not bounded here (a file may
// be far larger than any API answer; the page knows each file's sealed size and stops reading
// there, or asks for a range whole with `wholeUpTo`). And no body read in pieces is read further
// ahead of the page than `read_ahead_bytes`: reading pauses until the page takes a piece, so the
// client never holds more of such a body than that.
//
// `start` opens the cookie store at "<local data dir>/.cookies" (the folder is created when
// missing; the file itself is 0600). Requests and bodies are resources of the page: a reload
// cancels and frees them. Main thread only; network work runs asynchronously on the GLib loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin.h"

namespace qvn::plugins {

struct HttpOptions {
  // Used when the page gives no positive connectTimeout (milliseconds).
  unsigned default_connect_timeout_ms = 30'000;
  unsigned max_redirections = 20;
  // The most body an API answer may carry: far above any JSON answer of the service.
  std::uint64_t max_answer_bytes = 64ull << 20;
  // How much of a body is read before the page asks for it. An answer that fits is read to its
  // end at once, so a body the page never reads holds no connection.
  std::size_t read_ahead_bytes = 16u << 20;
  // The origin ("http://host:port") whose answers `max_answer_bytes` does not bound; unset, the
  // object-storage origin of the compiled-in build settings.
  std::optional<std::string> storage_origin;
};

std::unique_ptr<shell::Plugin> make_http_plugin(HttpOptions options = {});

}  // namespace qvn::plugins

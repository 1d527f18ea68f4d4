/*
 * Decides whether a request may reach the application, routes it, and turns the outcome into a
 * status, body and headers. `handle` passes a request through `admit`, which yields the decoded
 * command name or a finished refusal, then wraps `finish` in a `Responder` and hands both to
 * `route_call`. `refusal` runs the same `admit` on the head alone, so that a caller can turn a
 * call away before it reads the bytes. Plugin routes pass the capability check on the way to their
 * plugin; other names go straight to the app.
 */
#include "shell/bridge.h"

#include <openssl/crypto.h>

#include <new>
#include <utility>

#include "shell/app.h"
#include "shell/page_server.h"

namespace qvn::shell {

namespace {

// Refusals carry these headers too: the page's origin differs from that of the address it calls,
// so without them it could not read even the error text.
Headers cors_headers() {
  return {{"Access-Control-Allow-Origin", std::string(kLocalOrigin)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "*"},
          {"Access-Control-Expose-Headers", "*"},
          {"Cache-Control", "no-store"}};
}

BridgeResponse error_response(int status, std::string_view message) {
  return {status, "application/json", Json(std::string(message)).dump(), cors_headers()};
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much of
// a guess was right. It needs buffers of equal length, hence the size test first.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  std::string origin(uri.substr(0, host_end));
  for (char& c : origin) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return origin;
}

CallBridge::CallBridge(App& app, std::string invoke_key)
    : app_(app), checker_(app.context().capabilities), invoke_key_(std::move(invoke_key)) {}

// The order matters: sender first, then method, key and name, so a foreign page learns nothing
// about the key or about which commands exist.
std::expected<std::string, BridgeResponse> CallBridge::admit(const BridgeRequest& request,
                                                             bool with_byte_members) const {
  auto origin_header = request.headers.find("origin");
  // A missing Origin header is accepted, since calls of the byte channel have none; the page's URI
  // must be local in either case.
  const bool local_page =
      request.from_main_view && origin_of(request.page_uri) == kLocalOrigin &&
      (origin_header == request.headers.end() || origin_header->second == kLocalOrigin);
  if (!local_page) {
    return std::unexpected(
        error_response(403, "calls are accepted only from the application's own page"));
  }
  // Answered before the key test, because a browser's preflight names the headers to come but does
  // not carry their values.
  if (request.method == "OPTIONS") {
    return std::unexpected(BridgeResponse{204, "text/plain", "", cors_headers()});
  }
  if (request.method != "POST") {
    return std::unexpected(
        error_response(405, "calls must be POST requests, not " + request.method));
  }
  auto key = request.headers.find(std::string(kInvokeKeyHeader));
  if (key == request.headers.end() || !same_secret(key->second, invoke_key_)) {
    return std::unexpected(error_response(403, "missing or wrong invoke key"));
  }
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // "/plugin%3Ahttp%7Cfetch" becomes "plugin:http|fetch" here; the later checks and the dispatch
  // use this decoded name.
  auto command = percent_decode(path);
  if (!command || command->empty()) {
    return std::unexpected(error_response(400, "malformed command name in " + request.path));
  }
  if (!with_byte_members) return std::move(*command);

  // Byte members go only to a command that takes them; for a plugin route, one the page may call.
  if (!command->starts_with("plugin:")) {
    switch (app_.command_kind(*command)) {
      case CommandKind::kTakesByteMembers:
        return std::move(*command);
      case CommandKind::kJsonOnly:
        return std::unexpected(
            error_response(400, "command " + *command + " takes no byte members"));
      case CommandKind::kNone:
        return std::unexpected(error_response(400, "command " + *command + " not found"));
    }
  }
  const std::string_view route = *command;
  const auto bar = route.find('|');
  // "plugin:" is 7 characters long, so for "plugin:http|fetch" the bar is at 11 and the name is
  // the 4 characters from 7.
  const Plugin* plugin =
      bar == std::string_view::npos ? nullptr : app_.plugin(route.substr(7, bar - 7));
  if (!plugin || !plugin->takes_byte_members(route.substr(bar + 1))) {
    return std::unexpected(
        error_response(400, "byte members are accepted only by the application's commands"));
  }
  Caller caller{request.window_label, request.window_label, CallerOrigin::kLocal};
  // `route_call` repeats this check to obtain the scopes. Here it lets a call without a grant be
  // refused before its bytes are read.
  if (auto scopes = checker_.check(route, caller); !scopes) {
    return std::unexpected(error_response(400, scopes.error()));
  }
  return std::move(*command);
}

std::optional<BridgeResponse> CallBridge::refusal(const BridgeRequest& head,
                                                  bool with_byte_members) const {
  auto admitted = admit(head, with_byte_members);
  if (admitted) return std::nullopt;
  return std::move(admitted.error());
}

void CallBridge::handle(BridgeRequest request, BridgeFinish finish) {
  auto command = admit(request, !request.byte_members.empty());
  if (!command) return finish(std::move(command.error()));

  Request call;
  call.command = std::move(*command);
  call.body = std::move(request.body);
  auto type = request.headers.find("content-type");
  // A call without a content type counts as JSON.
  call.raw = type != request.headers.end() && !type->second.starts_with("application/json");
  call.headers = std::move(request.headers);
  call.byte_members = std::move(request.byte_members);
  call.raw_bytes_reply = request.raw_bytes_reply;
  call.reply_file = std::move(request.reply_file);

  Responder reply([finish](Response r) {
    finish({r.ok ? 200 : 400, std::move(r.content_type), std::move(r.body), cors_headers(),
            r.in_reply_file});
  });

  // Failures are values; an exception that still leaves a command (the allocator's, when memory
  // runs short) ends that call with an error answer, never the client.
  try {
    // An asynchronous command may still hold the answer when this returns; the sink has its own
    // copy of `finish` for that.
    route_call(call, request.window_label, reply);
  } catch (const std::bad_alloc&) {
    if (!reply.answered()) reply.error(call.command + ": out of memory");
  } catch (const std::exception& e) {
    if (!reply.answered()) reply.error(call.command + ": " + e.what());
  }
}

void CallBridge::route_call(Request& call, const std::string& window_label, Responder& reply) {
  if (!call.command.starts_with("plugin:")) {
    if (!app_.invoke(call, reply)) reply.error("command " + call.command + " not found");
    return;
  }
  // "plugin:NAME|COMMAND"
  std::string_view route = call.command;
  auto bar = route.find('|');
  if (bar == std::string_view::npos) return reply.error("malformed plugin route " + call.command);
  std::string plugin_name(route.substr(7, bar - 7));
  std::string plugin_command(route.substr(bar + 1));

  Plugin* plugin = app_.plugin(plugin_name);
  Caller caller{window_label, window_label, CallerOrigin::kLocal};
  auto scopes = checker_.check(route, caller);
  if (!scopes) return reply.error(scopes.error());
  // A plugin that returns false may have answered already, so "not found" is sent only when it has
  // not.
  if (!plugin || !plugin->handle(app_, plugin_command, call, *scopes, reply)) {
    if (!reply.answered()) reply.error("command " + call.command + " not found");
  }
}

}  // namespace qvn::shell

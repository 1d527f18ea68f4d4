#include "shell/bridge.h"

#include <openssl/crypto.h>

#include <utility>

#include "shell/app.h"
#include "shell/page_server.h"

namespace qvn::shell {

namespace {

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

void CallBridge::handle(BridgeRequest request, BridgeFinish finish) {
  auto origin_header = request.headers.find("origin");
  const bool local_page =
      request.from_main_view && origin_of(request.page_uri) == kLocalOrigin &&
      (origin_header == request.headers.end() || origin_header->second == kLocalOrigin);
  if (!local_page) {
    return finish(error_response(403, "calls are accepted only from the application's own page"));
  }
  if (request.method == "OPTIONS") {
    return finish({204, "text/plain", "", cors_headers()});
  }
  if (request.method != "POST") {
    return finish(error_response(405, "calls must be POST requests, not " + request.method));
  }
  auto key = request.headers.find(std::string(kInvokeKeyHeader));
  if (key == request.headers.end() || !same_secret(key->second, invoke_key_)) {
    return finish(error_response(403, "missing or wrong invoke key"));
  }
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  auto command = percent_decode(path);
  if (!command || command->empty()) {
    return finish(error_response(400, "malformed command name in " + request.path));
  }

  Request call;
  call.command = std::move(*command);
  call.body = std::move(request.body);
  auto type = request.headers.find("content-type");
  call.raw = type != request.headers.end() && !type->second.starts_with("application/json");
  call.headers = std::move(request.headers);
  call.byte_members = std::move(request.byte_members);
  call.raw_bytes_reply = request.raw_bytes_reply;

  Responder reply([finish](Response r) {
    finish({r.ok ? 200 : 400, std::move(r.content_type), std::move(r.body), cors_headers()});
  });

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
  // Plugins read their arguments from the body, but for the few commands that say they take
  // their bytes from the byte channel.
  if (!call.byte_members.empty() && (!plugin || !plugin->takes_byte_members(plugin_command))) {
    return reply.error("byte members are accepted only by the application's commands");
  }
  Caller caller{request.window_label, request.window_label, CallerOrigin::kLocal};
  auto scopes = checker_.check(route, caller);
  if (!scopes) return reply.error(scopes.error());
  if (!plugin || !plugin->handle(app_, plugin_command, call, *scopes, reply)) {
    if (!reply.answered()) reply.error("command " + call.command + " not found");
  }
}

}  // namespace qvn::shell

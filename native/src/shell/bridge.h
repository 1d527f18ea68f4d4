// bridge.h: the call bridge, the page's one way into the shell.
//
// The page's core module POSTs every call to ipc://localhost/<command> with the per-run invoke
// key in a header, the arguments as JSON text or as raw bytes. The bridge checks that the request
// comes from the window's own web view showing the local origin and carries the key, then routes
// "plugin:NAME|COMMAND" through the capability check to the plugin, and every other name to the
// application's command handler. Pure like the page server: the window hands it plain values on
// the main thread and sends back what `finish` receives, at once or later.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.h"
#include "shell/capability.h"

namespace qvn::shell {

class App;

inline constexpr std::string_view kLocalOrigin = "quorvane://localhost";
inline constexpr std::string_view kInvokeKeyHeader = "qvn-invoke-key";

struct BridgeRequest {
  std::string method;  // "POST", or "OPTIONS" for a CORS preflight
  std::string path;    // "/plugin%3Ahttp%7Cfetch", still percent-encoded
  Headers headers;     // lower-case names
  std::string body;
  bool from_main_view = false;  // sent by the window's own web view
  std::string page_uri;         // the URI that web view shows
  std::string window_label = "main";
  // Set by the byte channel only (see byte_channel.h); the key and origin checks are the same.
  std::map<std::string, std::string> byte_members;
  bool raw_bytes_reply = false;
  std::shared_ptr<const ReplyFile> reply_file;  // offered for the raw reply, or null
};

struct BridgeResponse {
  int status = 200;  // 200 answered, 400 the command failed, 403 refused, 404 no such command
  std::string content_type;
  std::string body;
  Headers headers;
  std::optional<std::uint64_t> in_reply_file;  // instead of `body`: see `Response`
};

using BridgeFinish = std::function<void(BridgeResponse)>;

class CallBridge {
 public:
  CallBridge(App& app, std::string invoke_key);

  void handle(BridgeRequest request, BridgeFinish finish);

  // The answer `handle` would give a call before reading any of it but its head (sender, page,
  // method, headers, path): a refusal of the sender, the key or the name, a preflight's answer,
  // or, for a call that says it brings byte members, the refusal of a command that takes none.
  // Nothing when the call may be read and handed on.
  std::optional<BridgeResponse> refusal(const BridgeRequest& head, bool with_byte_members) const;

  const std::string& invoke_key() const { return invoke_key_; }

 private:
  std::expected<std::string, BridgeResponse> admit(const BridgeRequest& request,
                                                   bool with_byte_members) const;
  void route_call(Request& call, const std::string& window_label, Responder& reply);

  App& app_;
  CapabilityChecker checker_;
  std::string invoke_key_;
};

// The origin ("scheme://host[:port]") of a URI, lower-cased; empty when it has none.
std::string origin_of(std::string_view uri);

}  // namespace qvn::shell

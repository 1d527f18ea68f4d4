// loopback.h: the one-shot redirect listener of the desktop sign-in flow.
//
// Listens on 127.0.0.1 at a port the system picks and takes exactly one request: the first one
// that arrives whole. It checks that the request's `state` is the one the flow sent (a request
// from anywhere else fails the flow), answers the browser a short page, and closes the listening
// socket and every other connection: no second request is ever read. A connection gets a few
// seconds to send its request; one that is slower, or that ends before its request did, is closed
// without deciding anything, so a client that connects and stays silent cannot keep the
// browser's redirect out. The outcome is the authorisation code, or why there is none. Main
// thread only (GLib callbacks).
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvn::plugins::google {

struct PkceValues {
  std::string verifier;   // 43 characters of base64url (32 random bytes)
  std::string challenge;  // base64url of the verifier's SHA-256 (method S256)
  std::string state;      // 22 characters of base64url (16 random bytes)
};

PkceValues make_pkce();

class LoopbackListener {
 public:
  using Done = std::function<void(std::expected<std::string, std::string>)>;

  // How long a connection may take to send its whole request: a browser sends it at once.
  static constexpr unsigned kRequestTimeoutMs = 5000;
  // Connections whose request is still arriving, at most; further ones are closed at once.
  static constexpr std::size_t kMaxWaiting = 16;

  LoopbackListener() = default;
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Starts listening; the port is known afterwards. `done` runs once, on the main thread.
  std::expected<void, std::string> start(std::string expected_state, Done done,
                                         unsigned request_timeout_ms = kRequestTimeoutMs);
  int port() const { return port_; }
  std::string redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Stops listening and closes every connection; `done` is not called any more.
  void close();
  bool listening() const { return service_ != nullptr; }
  // Connections open now (their requests still arriving).
  std::size_t waiting() const { return connections_.size(); }

 private:
  struct Connection;

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  void read_more(const std::shared_ptr<Connection>& c);
  void drop(const std::shared_ptr<Connection>& c);
  void close_connections();
  void stop_listening();
  void finish(std::expected<std::string, std::string> outcome);

  GSocketService* service_ = nullptr;
  int port_ = 0;
  std::string state_;
  unsigned request_timeout_ms_ = kRequestTimeoutMs;
  Done done_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

// The outcome of one redirect request's target ("/?code=...&state=..."): the code when the state
// matches, else why not. Pure.
std::expected<std::string, std::string> code_from_target(std::string_view target,
                                                         std::string_view expected_state);

}  // namespace qvn::plugins::google

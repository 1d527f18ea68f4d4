// loopback.h: the one-shot redirect listener of the desktop sign-in flow.
//
// Listens on 127.0.0.1 at a port the system picks, takes exactly one request, checks that its
// `state` is the one the flow sent (a request from anywhere else fails the flow), answers the
// browser a short page, and closes: no second request is ever read. The outcome is the
// authorisation code, or why there is none. Main thread only (GLib callbacks).
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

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

  LoopbackListener() = default;
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Starts listening; the port is known afterwards. `done` runs once, on the main thread.
  std::expected<void, std::string> start(std::string expected_state, Done done);
  int port() const { return port_; }
  std::string redirect_uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Stops listening; `done` is not called any more.
  void close();
  bool listening() const { return service_ != nullptr; }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self);
  void stop_listening();

 public:
  // Delivers the outcome (called by the request's reader). Not for other callers.
  void finish(std::expected<std::string, std::string> outcome);

 private:
  // The reader of the one request reaches the listener through this only while it is alive.
  std::shared_ptr<LoopbackListener*> self_;

  GSocketService* service_ = nullptr;
  int port_ = 0;
  std::string state_;
  Done done_;
};

// The outcome of one redirect request's target ("/?code=...&state=..."): the code when the state
// matches, else why not. Pure.
std::expected<std::string, std::string> code_from_target(std::string_view target,
                                                         std::string_view expected_state);

}  // namespace qvn::plugins::google

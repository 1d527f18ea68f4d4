/*
 * Runs a browser sign-in as a chain of main-loop callbacks and keeps what a later refresh needs.
 * sign_in parks the responder in a Flow, starts the loopback listener and hands the authorisation
 * URL to the opener; the listener's outcome reaches on_redirect, which posts the code, and the
 * token answer settles the parked responder. refresh uses the same token request without a Flow.
 * Answers that arrive later hold State weakly and do nothing once the plugin is gone. A waiting
 * Flow leaves State before its responder is used, so a second ending finds none to answer.
 */
#include "plugins/google_auth/google_auth_plugin.h"

#include <libsoup/soup.h>

#include <optional>

#include "config/settings.h"
#include "plugins/common/args.h"
#include "plugins/common/gobject_ptr.h"
#include "plugins/google_auth/loopback.h"
#include "shell/app.h"

namespace qvn::plugins {

namespace {

using shell::App;
using shell::Request;
using shell::Responder;
using shell::ScopeSet;

// Bounds the wait for the redirect to five minutes. on_redirect removes the timer, so the token
// exchange is not covered by it.
constexpr guint kFlowTimeoutSeconds = 300;

std::string route_of(std::string_view command) {
  return "plugin:google-auth|" + std::string(command);
}

// Escapes everything but unreserved characters, so a '&' or '=' inside a value cannot split a
// field: "openid email" becomes "openid%20email".
std::string form_value(const std::string& text) {
  GCharPtr escaped(g_uri_escape_string(text.c_str(), nullptr, FALSE));
  return escaped.get();
}

// Joins the fields for a query or a form body. Empty values are left out, so an unset client
// secret sends no field: a=1, b empty, c="x y" gives "a=1&c=x%20y". Names are written unescaped
// and must be plain literals.
std::string form(std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (value.empty()) continue;
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += form_value(value);
  }
  return out;
}

// One sign-in still to be answered. Destroying it closes the listener, but not the timeout source:
// whoever ends the flow must remove that, unless the id is 0.
struct Flow {
  explicit Flow(Responder r) : reply(std::move(r)) {}
  Responder reply;
  std::string client_id;
  std::string scopes;
  google::PkceValues pkce;
  google::LoopbackListener listener;
  guint timeout = 0;
};

// Shared so that late answers can tell through a weak pointer whether the plugin still exists.
// `flow` is null while no sign-in waits; `client_id` is what a refresh is checked against.
struct State {
  GoogleEndpoints endpoints;
  GPtr<SoupSession> session{soup_session_new()};
  std::unique_ptr<Flow> flow;
  std::string client_id;
  std::optional<std::string> refresh_token;
};

using TokenDone = std::function<void(std::expected<Json, std::string>)>;

// Travels through the C callback as its data pointer: allocated in post_token, freed in
// on_token_answer.
struct Exchange {
  std::weak_ptr<State> state;
  TokenDone done;
};

void on_token_answer(GObject* source, GAsyncResult* result, gpointer data) {
  // Owned from here on, so every return below frees it.
  std::unique_ptr<Exchange> ex(static_cast<Exchange*>(data));
  GError* raw_error = nullptr;
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw_error);
  ErrorPtr error(raw_error);
  auto state = ex->state.lock();
  // The plugin is gone: `done` is dropped uncalled, but the bytes still have to be released.
  if (!state) {
    if (bytes) g_bytes_unref(bytes);
    return;
  }
  // GLib sets the error whenever the result is null, so its message can be read here.
  if (!bytes)
    return ex->done(
        std::unexpected(std::string("the token endpoint cannot be reached: ") + error->message));
  gsize size = 0;
  const char* body = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Parses without exceptions: malformed text gives a value that is no object and so takes the
  // failure branch below. Empty bytes may come with a null pointer, hence the fallback.
  Json answer = Json::parse(std::string_view(body ? body : "", size), nullptr, false);
  // `answer` holds its own copies; `body` points into these bytes and must not be read after this.
  g_bytes_unref(bytes);
  SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  const guint status = message ? soup_message_get_status(message) : 0;
  // A 400 with {"error": "invalid_grant"} is reported as "(invalid_grant)", a 502 with an HTML
  // body as "(status 502)".
  if (status != 200 || !answer.is_object()) {
    // Only the endpoint's error name: its description may echo what was sent.
    std::string reason =
        answer.is_object() && answer.contains("error") && answer["error"].is_string()
            ? answer["error"].get<std::string>()
            : "status " + std::to_string(status);
    return ex->done(
        std::unexpected("Google sign-in failed at the token endpoint (" + reason + ")"));
  }
  if (!answer.contains("id_token") || !answer["id_token"].is_string()) {
    return ex->done(std::unexpected("Google sign-in returned no idToken."));
  }
  // An answer to a refresh may carry no new refresh token; the earlier one then stays in use.
  if (answer.contains("refresh_token") && answer["refresh_token"].is_string()) {
    state->refresh_token = answer["refresh_token"].get<std::string>();
  }
  // Only idToken is certain to be in the reply; the other members appear when the endpoint sent
  // them.
  Json reply{{"idToken", answer["id_token"]}};
  if (answer.contains("access_token")) reply["accessToken"] = answer["access_token"];
  if (answer.contains("expires_in")) reply["expiresIn"] = answer["expires_in"];
  if (answer.contains("scope") && answer["scope"].is_string()) reply["scopes"] = answer["scope"];
  ex->done(std::move(reply));
}

// Calls `done` at once when the URL cannot be parsed, otherwise later from on_token_answer. The
// body is copied, so the caller's string may go.
void post_token(const std::shared_ptr<State>& state, const std::string& body, TokenDone done) {
  GPtr<SoupMessage> message(soup_message_new("POST", state->endpoints.token.c_str()));
  if (!message)
    return done(std::unexpected("the token endpoint of the build settings is not a URL"));
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(message.get(), "application/x-www-form-urlencoded",
                                           bytes);
  // The message keeps its own reference to the bytes.
  g_bytes_unref(bytes);
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept",
                               "application/json");
  soup_session_send_and_read_async(state->session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr,
                                   on_token_answer, new Exchange{state, std::move(done)});
}

class GoogleAuthPlugin final : public shell::Plugin {
 public:
  explicit GoogleAuthPlugin(GoogleEndpoints endpoints) { state_->endpoints = std::move(endpoints); }
  // Ending the flow also removes the timeout source, whose callback holds a bare pointer to this
  // plugin.
  ~GoogleAuthPlugin() override { end_flow("Google sign-in was cancelled."); }

  std::string_view name() const override { return "google-auth"; }

  // Returns false only for commands that are not its own. A failed request still returns true,
  // because its error has already been given to the responder.
  bool handle(App& app, std::string_view command, Request& request, const ScopeSet&,
              Responder& reply) override {
    if (command != "sign_in" && command != "refresh_token" && command != "sign_out") return false;
    const std::string route = route_of(command);
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error()), true;
    if (command == "sign_in") return sign_in(app, route, *args, reply), true;
    if (command == "refresh_token") return refresh(route, *args, reply), true;
    end_flow("Google sign-in was cancelled.");
    state_->refresh_token.reset();
    state_->client_id.clear();
    reply.ok_json(nullptr);
    return true;
  }

 private:
  // All arguments are checked before end_flow, so a malformed request leaves a waiting sign-in
  // alone. Once the Flow is made, the responder lives there and `reply` must not be used.
  void sign_in(App& app, const std::string& route, const Json& args, Responder& reply) {
    auto payload = args.find("payload");
    if (payload == args.end() || !payload->is_object()) {
      return reply.error(arg_error(route, "payload", "an object"));
    }
    auto client_id = string_arg(*payload, "clientId", route);
    if (!client_id) return reply.error(client_id.error());
    if (client_id->empty()) return reply.error(arg_error(route, "clientId", "a client identifier"));
    std::string scopes;
    // ["openid", "email"] becomes "openid email". A missing, null or empty list falls back to the
    // default below.
    if (auto list = payload->find("scopes"); list != payload->end() && !list->is_null()) {
      if (!list->is_array()) return reply.error(arg_error(route, "scopes", "a list of texts"));
      for (const Json& s : *list) {
        if (!s.is_string()) return reply.error(arg_error(route, "scopes", "a list of texts"));
        if (!scopes.empty()) scopes += ' ';
        scopes += s.get<std::string>();
      }
    }
    if (scopes.empty()) scopes = "openid email profile";
    if (state_->endpoints.authorization.empty() || state_->endpoints.token.empty()) {
      return reply.error("Google sign-in is not configured in this build");
    }
    shell::Plugin* opener = app.plugin("opener");
    if (!opener) return reply.error("Google sign-in needs the URL opener");

    // The old flow has to be ended explicitly: overwriting it in State would drop its responder
    // unanswered and leave its timer running.
    end_flow("Google sign-in was cancelled: another one started.");
    auto flow = std::make_unique<Flow>(std::move(reply));
    flow->client_id = *client_id;
    flow->scopes = scopes;
    flow->pkce = google::make_pkce();
    std::weak_ptr<State> weak = state_;
    // State is owned by the plugin, so a successful lock also vouches for the captured `this`.
    auto started = flow->listener.start(flow->pkce.state, [this, weak](auto outcome) {
      if (auto s = weak.lock()) on_redirect(std::move(outcome));
    });
    // The flow is not in State yet, so answering and dropping the local one is enough.
    if (!started) return flow->reply.error(started.error());
    // An endpoint that already has a query is continued with '&' instead of a second '?'.
    const std::string url =
        state_->endpoints.authorization +
        (state_->endpoints.authorization.find('?') == std::string::npos ? "?" : "&") +
        form({{"client_id", flow->client_id},
              {"redirect_uri", flow->listener.redirect_uri()},
              {"response_type", "code"},
              {"scope", flow->scopes},
              {"state", flow->pkce.state},
              {"code_challenge", flow->pkce.challenge},
              {"code_challenge_method", "S256"}});
    flow->timeout = g_timeout_add_seconds(
        kFlowTimeoutSeconds,
        [](gpointer self) -> gboolean {
          auto* plugin = static_cast<GoogleAuthPlugin*>(self);
          // The source ends through its return value; with the id zeroed, end_flow does not remove
          // it a second time.
          if (plugin->state_->flow) plugin->state_->flow->timeout = 0;
          plugin->end_flow("Google sign-in timed out.");
          return G_SOURCE_REMOVE;
        },
        this);
    // Stored before the opener is called, so that a failure reported during that call already
    // finds the flow.
    state_->flow = std::move(flow);

    // The system browser, through the opener and its scope (http and https only).
    ScopeSet scope;
    const auto& globals = app.context().capabilities.global_scopes;
    if (auto it = globals.find("opener"); it != globals.end()) scope.global = it->second;
    Request open;
    open.command = "plugin:opener|open_url";
    open.body = Json{{"url", url}}.dump();
    Responder opened([weak](shell::Response r) {
      auto s = weak.lock();
      // Success needs no answer here: the page goes on waiting for the redirect.
      if (!s || r.ok || !s->flow) return;
      Json error = Json::parse(r.body, nullptr, false);
      // The same steps as end_flow, done on State because this callback does not hold the plugin.
      auto flow = std::move(s->flow);
      flow->listener.close();
      if (flow->timeout) g_source_remove(flow->timeout);
      flow->reply.error("the browser could not be opened: " +
                        (error.is_string() ? error.get<std::string>() : r.body));
    });
    opener->handle(app, "open_url", open, scope, opened);
  }

  // On success the flow stays in State during the token exchange, so sign_out still finds a
  // responder to answer. An error ends it at once.
  void on_redirect(std::expected<std::string, std::string> outcome) {
    if (!state_->flow) return;
    if (!outcome) return end_flow(outcome.error());
    Flow& flow = *state_->flow;
    if (flow.timeout) {
      g_source_remove(flow.timeout);
      flow.timeout = 0;
    }
    // The redirect URI must equal the one in the authorisation request. The listener has stopped
    // by now but keeps its port number, so it still gives the same text.
    const std::string body = form({{"grant_type", "authorization_code"},
                                   {"code", *outcome},
                                   {"code_verifier", flow.pkce.verifier},
                                   {"client_id", flow.client_id},
                                   {"client_secret", state_->endpoints.client_secret},
                                   {"redirect_uri", flow.listener.redirect_uri()}});
    const std::string client_id = flow.client_id;
    std::weak_ptr<State> weak = state_;
    post_token(state_, body, [weak, client_id](std::expected<Json, std::string> tokens) {
      auto s = weak.lock();
      // Without a flow, the page already has its answer from end_flow.
      if (!s || !s->flow) return;
      auto done = std::move(s->flow);
      if (!tokens) return done->reply.error(tokens.error());
      s->client_id = client_id;
      done->reply.ok_json(*tokens);
    });
  }

  // Uses the client identifier of the last sign-in unless the page names one. A different one is
  // refused, since a refresh token is bound to the client it was issued to.
  void refresh(const std::string& route, const Json& args, Responder& reply) {
    std::string client_id = state_->client_id;
    if (auto payload = args.find("payload"); payload != args.end() && !payload->is_null()) {
      if (!payload->is_object()) return reply.error(arg_error(route, "payload", "an object"));
      if (auto id = payload->find("clientId"); id != payload->end() && !id->is_null()) {
        if (!id->is_string()) return reply.error(arg_error(route, "clientId", "a text"));
        client_id = id->get<std::string>();
      }
    }
    const std::optional<std::string>& refresh_token = state_->refresh_token;
    if (!refresh_token || client_id != state_->client_id) {
      return reply.error("Not signed in with Google.");
    }
    // std::function needs a copyable callable; a shared pointer to the responder makes the lambda
    // one.
    auto holder = std::make_shared<Responder>(std::move(reply));
    post_token(state_,
               form({{"grant_type", "refresh_token"},
                     {"refresh_token", *refresh_token},
                     {"client_id", client_id},
                     {"client_secret", state_->endpoints.client_secret}}),
               [holder](std::expected<Json, std::string> tokens) {
                 if (!tokens) return holder->error(tokens.error());
                 holder->ok_json(*tokens);
               });
  }

  // Moves the flow out first, so whatever the reply sets off sees no sign-in waiting. Closing the
  // listener also discards its callback, so on_redirect cannot follow. Does nothing when no flow
  // waits.
  void end_flow(const std::string& why) {
    if (!state_->flow) return;
    auto flow = std::move(state_->flow);
    flow->listener.close();
    if (flow->timeout) g_source_remove(flow->timeout);
    flow->reply.error(why);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<shell::Plugin> make_google_auth_plugin(GoogleEndpoints endpoints) {
  return std::make_unique<GoogleAuthPlugin>(std::move(endpoints));
}

std::unique_ptr<shell::Plugin> make_google_auth_plugin() {
  auto settings = config::compiled_build_settings();
  // Empty endpoints still give a working plugin object; sign_in then answers that it is not
  // configured.
  if (!settings) return make_google_auth_plugin(GoogleEndpoints{});
  return make_google_auth_plugin(GoogleEndpoints{settings->google_authorization_endpoint,
                                                 settings->google_token_endpoint,
                                                 settings->google_client_secret});
}

}  // namespace qvn::plugins

/*
 * Serves the page's passkey calls: arguments are checked on the main thread, then a ceremony is
 * answered at once by the software authenticator, if one is set, or handed to a detached worker
 * that talks to the security key. The worker posts its outcome to the GLib main loop, where
 * finish() replies, or prolongs the ceremony by getting a PIN and starting another worker. A
 * single ceremony with a key can run at a time, and State::running names it. Workers and PIN
 * dialogs hold the plugin's state weakly, so neither keeps it alive.
 */
#include "plugins/webauthn/webauthn_plugin.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <variant>

#include "config/settings.h"
#include "plugins/common/args.h"
#include "plugins/common/main_window.h"
#include "plugins/webauthn/ceremony.h"
#include "plugins/webauthn/security_keys.h"
#include "plugins/webauthn/soft_authenticator.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace qvn::plugins {

namespace {

using namespace webauthn;
using shell::App;
using shell::Request;
using shell::Responder;
using shell::ScopeSet;

// The full name put into argument errors: "send_pin" becomes "plugin:webauthn|send_pin".
std::string route_of(std::string_view command) { return "plugin:webauthn|" + std::string(command); }

enum class Kind { kRegister, kAuthenticate };

// One running ceremony with a security key. Shared with its worker thread, which touches only
// `cancel` and the options it was given.
struct Ceremony {
  explicit Ceremony(Responder r) : reply(std::move(r)) {}
  Kind kind = Kind::kRegister;
  std::string origin;
  // The alternative held must match `kind`: the worker reads it with std::get, and an exception
  // leaving a thread ends the process.
  std::variant<CreationOptions, RequestOptions> options;
  Responder reply;
  // Raised on the main thread while the worker holds a reference to it, so the worker's own shared
  // pointer has to keep the ceremony alive during the call.
  Cancel cancel;
  // Set only while the ceremony waits for a PIN, when no worker runs for it. send_pin and
  // cancel_running tell the two phases apart by this pointer.
  GtkWidget* pin_dialog = nullptr;
  GtkWidget* pin_entry = nullptr;
};

using Outcome = std::expected<Json, KeyFailure>;

struct State {
  SecurityKeyCeremonies keys;
  // Once set, it takes the place of `keys` for both ceremonies and of the device list in
  // select_key.
  std::optional<SoftAuthenticator> soft;
  std::string service_host;
  // Read when a worker starts, so a new choice also applies to the next attempt of a ceremony
  // already running.
  std::string selected_key;
  // A PIN that came before the key asked for one. finish() takes it out at the first request, so
  // it is tried at most once.
  std::optional<std::string> pending_pin;
  std::shared_ptr<Ceremony> running;
};

void finish(const std::shared_ptr<State>& state, const std::shared_ptr<Ceremony>& c,
            Outcome outcome);
void run_on_key(const std::shared_ptr<State>& state, const std::shared_ptr<Ceremony>& c,
                std::optional<std::string> pin);

// Both pointers are cleared before the widget is destroyed, so code reached during the destruction
// finds no dialog and a nested call returns at once.
void close_pin_dialog(Ceremony& c) {
  if (!c.pin_dialog) return;
  GtkWidget* dialog = c.pin_dialog;
  c.pin_dialog = nullptr;
  c.pin_entry = nullptr;
  gtk_widget_destroy(dialog);
}

struct PinDialogContext {
  std::weak_ptr<State> state;
  std::weak_ptr<Ceremony> ceremony;
};

// Takes ownership of the context, so every return frees it. The answer counts only if its ceremony
// is still the running one and still shows a dialog.
void on_pin_response(GtkDialog*, gint response, gpointer data) {
  std::unique_ptr<PinDialogContext> ctx(static_cast<PinDialogContext*>(data));
  auto state = ctx->state.lock();
  auto c = ctx->ceremony.lock();
  if (!state || !c || state->running != c || !c->pin_dialog) return;
  // The text belongs to the entry, so it is copied before the dialog is destroyed.
  std::string pin = c->pin_entry ? gtk_entry_get_text(GTK_ENTRY(c->pin_entry)) : "";
  close_pin_dialog(*c);
  // Cancel, closing the window and OK with an empty entry all end the ceremony as a user's
  // refusal.
  if (response != GTK_RESPONSE_OK || pin.empty()) {
    return finish(state, c,
                  std::unexpected(KeyFailure{{kNotAllowed, "The operation was cancelled."}}));
  }
  run_on_key(state, c, std::move(pin));
}

// Returns as soon as the dialog shows. The ceremony stays in State::running without a worker until
// on_pin_response, send_pin or cancel_running moves it on.
void ask_for_pin(const std::shared_ptr<State>& state, const std::shared_ptr<Ceremony>& c,
                 bool wrong) {
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons("Security key PIN", main_window(), GTK_DIALOG_MODAL, "Cancel",
                                  GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget* label =
      gtk_label_new(wrong ? "The PIN was not correct. Enter the PIN of your security key."
                          : "Enter the PIN of your security key.");
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PIN);
  // Enter in the entry activates the dialog's default button, which is why OK is made the default
  // response below.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 8);
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  c->pin_dialog = dialog;
  c->pin_entry = entry;
  // Weak pointers, so a dialog left open keeps neither the plugin's state nor the ceremony alive.
  auto* ctx = new PinDialogContext{state, c};
  g_signal_connect(dialog, "response", G_CALLBACK(on_pin_response), ctx);
  gtk_widget_show_all(dialog);
}

// Main thread only. Either replies and ends the ceremony, or leaves it running for another attempt
// with a PIN.
void finish(const std::shared_ptr<State>& state, const std::shared_ptr<Ceremony>& c,
            Outcome outcome) {
  // Only the running ceremony may go on, so one that has already replied cannot reply again.
  if (state->running != c) return;
  // A cancel raised while the worker was busy wins over the key's wish for a PIN, so no dialog
  // opens after it.
  if (!outcome && outcome.error().pin_required && !c->cancel.cancelled()) {
    // The exchange empties the waiting PIN whether or not it is used. Say a PIN arrives during the
    // first attempt: the key reports pin_required without pin_invalid, and the attempt is repeated
    // with that PIN. If the key then reports pin_invalid, nothing is waiting and the dialog opens
    // with the "not correct" text.
    if (auto pin = std::exchange(state->pending_pin, std::nullopt);
        pin && !outcome.error().pin_invalid) {
      return run_on_key(state, c, std::move(pin));
    }
    return ask_for_pin(state, c, outcome.error().pin_invalid);
  }
  // Callers pass their own copy of the pointer. Were `c` a reference to state->running itself,
  // this reset would empty it and the lines below would dereference null.
  state->running.reset();
  // A PIN the ceremony did not take is not kept for the next one.
  state->pending_pin.reset();
  close_pin_dialog(*c);
  // Tested before the outcome, so a cancelled ceremony fails even if the key succeeded in the
  // meantime.
  if (c->cancel.cancelled()) {
    return c->reply.error_json(Failure{kNotAllowed, "The operation was cancelled."}.json());
  }
  if (!outcome) return c->reply.error_json(outcome.error().failure.json());
  c->reply.ok_json(*outcome);
}

// Carries a worker's outcome to the main loop. The worker moves its ceremony pointer in here and
// keeps none, so the Responder inside is not released on the worker thread.
struct Delivery {
  std::weak_ptr<State> state;
  std::shared_ptr<Ceremony> ceremony;
  Outcome outcome;
};

// Makes one attempt at the ceremony, on a thread of its own. The callables, key path and PIN are
// copied or moved into the thread, so it never reads State, which the main thread may change
// meanwhile.
void run_on_key(const std::shared_ptr<State>& state, const std::shared_ptr<Ceremony>& c,
                std::optional<std::string> pin) {
  // `c = c`: a plain copy capture of the const reference would be const, and the move below a copy.
  std::thread([weak = std::weak_ptr<State>(state), keys = state->keys, c = c,
               path = state->selected_key, pin = std::move(pin)]() mutable {
    Outcome outcome = std::unexpected(KeyFailure{});
    if (c->kind == Kind::kRegister) {
      auto made = keys.make_credential(path, std::get<CreationOptions>(c->options), c->origin, pin,
                                       c->cancel);
      outcome = made ? Outcome(credential_json(*made)) : std::unexpected(made.error());
    } else {
      auto got =
          keys.get_assertion(path, std::get<RequestOptions>(c->options), c->origin, pin, c->cancel);
      outcome = got ? Outcome(assertion_json(*got)) : std::unexpected(got.error());
    }
    // Back to the main thread, where replies are sent.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
          // If the plugin is gone by now, the outcome is dropped.
          if (auto s = d->state.lock()) finish(s, d->ceremony, std::move(d->outcome));
          return G_SOURCE_REMOVE;
        },
        new Delivery{std::move(weak), std::move(c), std::move(outcome)}, nullptr);
  }).detach();
}

class WebauthnPlugin final : public shell::Plugin {
 public:
  WebauthnPlugin(std::string service_host, SecurityKeyCeremonies keys) {
    state_->service_host = std::move(service_host);
    state_->keys = std::move(keys);
  }

  // Only signals the worker and does not wait for it; its later delivery finds the state expired.
  ~WebauthnPlugin() override {
    if (state_->running) state_->running->cancel.cancel();
  }

  std::string_view name() const override { return "webauthn"; }

  // Runs before any call arrives. Without --automation the variable is not even read, and an empty
  // value counts as unset.
  void start(App& app) override {
    if (!app.options().automation) return;
    const char* file = std::getenv(kSoftAuthenticatorVariable);
    if (file && *file) state_->soft.emplace(file);
  }

  // A PIN belongs to the page that sent it.
  void page_reloaded() override {
    cancel_running();
    state_->pending_pin.reset();
  }

  bool handle(App&, std::string_view command, Request& request, const ScopeSet&,
              Responder& reply) override {
    const std::string route = route_of(command);
    // Unknown names are turned away before the arguments are read, so the reply is still untouched
    // when false is returned.
    if (command != "register" && command != "authenticate" && command != "send_pin" &&
        command != "select_key" && command != "cancel") {
      return false;
    }
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error()), true;
    if (command == "register") return ceremony(Kind::kRegister, route, *args, reply), true;
    if (command == "authenticate") return ceremony(Kind::kAuthenticate, route, *args, reply), true;
    if (command == "send_pin") return send_pin(route, *args, reply), true;
    if (command == "select_key") return select_key(route, *args, reply), true;
    // Only "cancel" gets this far. Its own reply is null even when nothing runs; the cancelled
    // ceremony answers its own call separately.
    cancel_running();
    reply.ok_json(nullptr);
    return true;
  }

 private:
  void ceremony(Kind kind, const std::string& route, const Json& args, Responder& reply) {
    auto origin = string_arg(args, "origin", route);
    if (!origin) return reply.error(origin.error());
    auto options = args.find("options");
    if (options == args.end() || !options->is_object()) {
      return reply.error(arg_error(route, "options", "an object"));
    }
    if (*origin != shell::kLocalOrigin) {
      return reply.error_json(
          Failure{kSecurity, "The origin " + *origin + " is not the page's own origin."}.json());
    }
    // Refuses the newcomer and leaves the running ceremony undisturbed.
    if (state_->running) {
      return reply.error_json(Failure{kNotAllowed, "A passkey request is already pending."}.json());
    }
    std::variant<CreationOptions, RequestOptions> parsed;
    if (kind == Kind::kRegister) {
      auto o = parse_creation(*options, *origin, state_->service_host);
      if (!o) return reply.error_json(o.error().json());
      parsed = std::move(*o);
    } else {
      auto o = parse_request(*options, *origin, state_->service_host);
      if (!o) return reply.error_json(o.error().json());
      parsed = std::move(*o);
    }

    // The software authenticator answers within this call and never sets `running`, so send_pin
    // and cancel have nothing to act on.
    if (auto& soft = state_->soft) {
      if (kind == Kind::kRegister) {
        auto made = soft->make_credential(std::get<CreationOptions>(parsed), *origin);
        return made ? reply.ok_json(credential_json(*made)) : reply.error_json(made.error().json());
      }
      auto got = soft->get_assertion(std::get<RequestOptions>(parsed), *origin);
      return got ? reply.ok_json(assertion_json(*got)) : reply.error_json(got.error().json());
    }

    // From here the ceremony owns the reply, and `reply` must not be used again in this function.
    auto c = std::make_shared<Ceremony>(std::move(reply));
    c->kind = kind;
    c->origin = *origin;
    c->options = std::move(parsed);
    // Has to be set before control returns to the main loop, or finish() would discard the
    // outcome. The first attempt carries no PIN; a key that needs one says so through
    // pin_required.
    state_->running = c;
    run_on_key(state_, c, std::nullopt);
  }

  // The null reply means that the PIN was taken, not that it was right: a wrong one shows up
  // later, as a dialog for the running ceremony.
  void send_pin(const std::string& route, const Json& args, Responder& reply) {
    auto pin = string_arg(args, "pin", route);
    if (!pin) return reply.error(pin.error());
    // The lengths a FIDO2 key accepts (in bytes of UTF-8).
    if (pin->size() < 4 || pin->size() > 63) {
      return reply.error(arg_error(route, "pin", "a PIN of 4 to 63 bytes"));
    }
    auto c = state_->running;
    if (c && c->pin_dialog) {
      // The page's PIN takes the place of the dialog's answer, so the dialog goes before the next
      // worker starts.
      close_pin_dialog(*c);
      run_on_key(state_, c, std::move(*pin));
    } else if (c) {
      // The key has not asked yet: the PIN waits for it, within this ceremony only.
      state_->pending_pin = std::move(*pin);
    }
    reply.ok_json(nullptr);
  }

  void select_key(const std::string& route, const Json& args, Responder& reply) {
    auto path = args.find("path");
    if (path == args.end()) {
      Json keys = Json::array();
      if (state_->soft) {
        keys.push_back({{"path", "software"},
                        {"manufacturer", "Quorvane"},
                        {"product", "test authenticator"}});
      } else {
        for (const auto& k : list_security_keys()) {
          keys.push_back(
              {{"path", k.path}, {"manufacturer", k.manufacturer}, {"product", k.product}});
        }
      }
      return reply.ok_json(keys);
    }
    if (path->is_null()) {
      state_->selected_key.clear();
      return reply.ok_json(nullptr);
    }
    if (!path->is_string()) return reply.error(arg_error(route, "path", "a text or null"));
    const std::string wanted = path->get<std::string>();
    bool known = state_->soft && wanted == "software";
    if (!state_->soft) {
      // The keys are listed afresh, so one unplugged since the page got its list is refused.
      for (const auto& k : list_security_keys()) known = known || k.path == wanted;
    }
    if (!known) return reply.error("no security key " + wanted + " is plugged in");
    if (!state_->soft) state_->selected_key = wanted;
    reply.ok_json(nullptr);
  }

  // While a worker is busy this only raises the flag. `running` stays set, and new ceremonies are
  // refused, until that worker's outcome reaches finish().
  void cancel_running() {
    auto c = state_->running;
    if (!c) return;
    c->cancel.cancel();
    // A ceremony waiting for its PIN has no worker that would notice: it ends here.
    if (c->pin_dialog) {
      finish(state_, c, std::unexpected(KeyFailure{{kNotAllowed, "The operation was cancelled."}}));
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string host_of(const std::string& origin) {
  const auto sep = origin.find("://");
  if (sep == std::string::npos) return {};
  std::string rest = origin.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  return rest.substr(0, rest.rfind(':') == std::string::npos ? rest.size() : rest.rfind(':'));
}

}  // namespace

std::unique_ptr<shell::Plugin> make_webauthn_plugin(std::string service_host,
                                                    SecurityKeyCeremonies keys) {
  return std::make_unique<WebauthnPlugin>(std::move(service_host), std::move(keys));
}

std::unique_ptr<shell::Plugin> make_webauthn_plugin() {
  auto settings = config::compiled_build_settings();
  return make_webauthn_plugin(settings ? host_of(settings->web_origin) : std::string());
}

}  // namespace qvn::plugins

/*
 * Opens URLs and reveals files through the desktop, answering the page only once the desktop has
 * replied. handle reads the arguments and passes them to open_url or reveal, which refuse bad
 * input at once and otherwise start an asynchronous GIO or D-Bus call. The Responder moves into a
 * heap context for that call, and the callback, on_launched or on_shown, takes the context back,
 * answers and frees it. Reveal falls back to launch with the parent folder. When start has set
 * log_, both routes end in record instead and nothing is opened.
 */
#include "plugins/opener/opener_plugin.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "plugins/common/args.h"
#include "plugins/common/gobject_ptr.h"
#include "plugins/page/page_scripts.h"
#include "shell/app.h"

namespace qvn::plugins {

namespace {

using shell::App;
using shell::Json;
using shell::Request;
using shell::Responder;
using shell::ScopeSet;

std::string route_of(std::string_view command) { return "plugin:opener|" + std::string(command); }

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Ownership comes back from launch here, so the context is freed on both the error and the
  // success return.
  std::unique_ptr<std::pair<Responder, std::string>> ctx(
      static_cast<std::pair<Responder, std::string>*>(data));
  GError* raw_error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &raw_error);
  ErrorPtr error(raw_error);
  if (!ok) return ctx->first.error("opening " + ctx->second + " failed: " + error->message);
  ctx->first.ok_json(nullptr);
}

// Returns before the outcome is known. The context must live on the heap because on_launched runs
// later from the main loop, when this frame is gone; the URI is kept in it for the error text.
void launch(const std::string& uri, Responder reply) {
  auto* ctx = new std::pair<Responder, std::string>(std::move(reply), uri);
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, ctx);
}

struct RevealContext {
  Responder reply;
  std::vector<std::string> paths;
};

// Ends the ShowItems call made by reveal. The contents of the answer are of no interest, only that
// one came; an error or a timeout leads to the folder instead. Expects paths to be non-empty,
// which reveal has checked.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealContext> ctx(static_cast<RevealContext*>(data));
  GError* raw_error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
  ErrorPtr error(raw_error);
  if (answer) {
    g_variant_unref(answer);
    return ctx->reply.ok_json(nullptr);
  }
  // No file manager that shows items: open the folder of the first one instead.
  GPtr<GFile> file(g_file_new_for_path(ctx->paths.front().c_str()));
  // The root folder has no parent, so for "/" this is null and the folder itself is opened.
  GPtr<GFile> parent(g_file_get_parent(file.get()));
  GCharPtr uri(g_file_get_uri(parent ? parent.get() : file.get()));
  // The Responder moves on into launch's own context, so the page still gets one answer, now from
  // on_launched.
  launch(uri.get(), std::move(ctx->reply));
}

class OpenerPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "opener"; }

  std::vector<std::string> page_scripts() const override {
    return {std::string(kOpenerPageScript)};
  }

  // An empty variable counts as unset. log_ is therefore either absent or a non-empty path, and
  // the routes need only test whether it is set.
  void start(App& app) override {
    if (!app.options().automation) return;
    const char* log = std::getenv(kOpenerLogVariable);
    if (log && *log) log_ = log;
  }

  // True means the command was answered or its answer is on the way, refusals included; false
  // leaves reply untouched for a command that is not ours.
  bool handle(App&, std::string_view command, Request& request, const ScopeSet& scopes,
              Responder& reply) override {
    if (command != "open_url" && command != "reveal_item_in_dir") return false;
    const std::string route = route_of(command);
    auto args = object_args(request, route);
    if (!args) return reply.error(args.error()), true;
    if (command == "open_url") return open_url(route, *args, scopes, reply), true;
    return reveal(route, *args, reply), true;
  }

 private:
  void open_url(const std::string& route, const Json& args, const ScopeSet& scopes,
                Responder& reply) {
    auto url = string_arg(args, "url", route);
    if (!url) return reply.error(url.error());
    // An explicit null for "with" counts as absent. Any other value is refused, whatever its type.
    if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
      return reply.error("opening " + *url + " with a chosen program is not allowed");
    }
    if (!shell::url_in_scope(scopes, *url)) {
      return reply.error("URL not allowed: " + *url +
                         " (only mailto, tel, http and https URLs are opened)");
    }
    // Comes after the checks above, so a logged URL has passed the same tests as one that is
    // opened.
    if (log_) return record(*log_, *url, reply);
    launch(*url, std::move(reply));
  }

  // A string "path" wins over "paths"; if it is missing or of another type, the list is read. One
  // bad entry refuses the whole request before anything is shown.
  void reveal(const std::string& route, const Json& args, Responder& reply) {
    std::vector<std::string> paths;
    if (auto p = args.find("path"); p != args.end() && p->is_string()) {
      paths.push_back(p->get<std::string>());
    } else if (auto list = args.find("paths"); list != args.end() && list->is_array()) {
      for (const Json& item : *list) {
        if (!item.is_string()) return reply.error(arg_error(route, "paths", "a list of paths"));
        paths.push_back(item.get<std::string>());
      }
    }
    if (paths.empty()) return reply.error(arg_error(route, "path", "a path"));
    for (auto& path : paths) {
      auto normal = shell::normalize_path(path);
      struct stat st{};
      // lstat does not follow links, so a symbolic link whose target is gone can still be
      // revealed.
      if (!normal || ::lstat(normal->c_str(), &st) != 0) {
        return reply.error("cannot reveal " + path + ": no such file or folder");
      }
      path = *normal;
    }
    if (log_) return record(*log_, "reveal:" + paths.front(), reply);

    GError* raw_error = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
      GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      if (uri) g_variant_builder_add(&uris, "s", uri.get());
    }
    // Building the tuple also ends the uris builder. The result is a floating reference, which the
    // D-Bus call below takes over.
    GVariant* parameters = g_variant_new("(ass)", &uris, "");
    // The paths move only now, after the URIs were made from them; on_shown needs them for the
    // fallback.
    auto* ctx = new RevealContext{std::move(reply), std::move(paths)};
    if (!bus) {
      // Without a session bus no call takes over the floating parameters, so they are sunk and
      // released here to avoid a leak. The folder is then opened just as on_shown would do it.
      g_variant_unref(g_variant_ref_sink(parameters));
      std::unique_ptr<RevealContext> owned(ctx);
      GPtr<GFile> file(g_file_new_for_path(owned->paths.front().c_str()));
      GPtr<GFile> parent(g_file_get_parent(file.get()));
      GCharPtr uri(g_file_get_uri(parent ? parent.get() : file.get()));
      return launch(uri.get(), std::move(owned->reply));
    }
    // ctx belongs to on_shown from here on. The 5000 ms limit bounds the wait for a file manager
    // that does not answer.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           on_shown, ctx);
  }

  void record(const std::string& log, const std::string& line, Responder& reply) {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << line << '\n';
    // Closing flushes the buffer, so a failed write shows up in the test below and not after the
    // page was told of success.
    out.close();
    if (!out) return reply.error("cannot write the opener log " + log);
    reply.ok_json(nullptr);
  }

  std::optional<std::string> log_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace qvn::plugins

/*
 * Assembles the application from what a Builder has collected and runs it on the GTK loop until
 * the process ends. build() opens the display, places the core plugins ahead of the registered
 * ones and starts them once the App that owns them exists. run() creates the windows and calls the
 * setup hook from inside the loop, and it leaves through _exit, so the App is never destroyed
 * after it.
 */
#include "shell/app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/core_plugins.h"
#include "shell/window.h"

namespace qvn::shell {

// The kernel gives the arguments separated by NUL bytes. For "app", NUL, "--automation", NUL,
// `start` is 3 and `end` 16, so the argument is the 12 characters from 4; then `start` is 16, the
// last byte, and the loop stops. An unreadable file leaves both options false.
RunOptions RunOptions::from_process() {
  RunOptions options;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = all.find('\0');  // skip the program's own name
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    std::string_view arg(all.data() + start + 1,
                         (end == std::string::npos ? all.size() : end) - start - 1);
    if (arg == "--automation") options.automation = true;
    if (arg == "--bench-startup") options.bench_startup = true;
    start = end;
  }
  return options;
}

App::App(AppParts parts) : parts_(std::move(parts)) {}

// Defined here because the header only declares WindowHost, and destroying the unique_ptr needs
// the complete type.
App::~App() = default;

// The App keeps ownership of the plugin returned; an unknown name gives null.
Plugin* App::plugin(std::string_view name) const {
  for (const auto& p : parts_.plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  namespace fs = std::filesystem;
  // An empty identifier would make the result the data folder shared by all programs.
  if (parts_.context.identifier.empty()) return std::unexpected("no application identifier");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored: with "data" there and HOME "/home/u", the result lies
  // under /home/u/.local/share.
  if (data_home && *data_home == '/') return fs::path(data_home) / parts_.context.identifier;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected("no home directory (HOME is not set)");
  return fs::path(home) / ".local" / "share" / parts_.context.identifier;
}

std::expected<std::filesystem::path, std::string> App::local_data_dir() const {
  return app_data_dir();
}

// With no handler set, every such call counts as not found.
bool App::invoke(Request& request, Responder& reply) {
  return parts_.invoke_handler && parts_.invoke_handler(*this, request, reply);
}

CommandKind App::command_kind(std::string_view name) const {
  return parts_.command_lookup ? parts_.command_lookup(name) : CommandKind::kNone;
}

void App::page_gone() {
  if (parts_.page_gone) parts_.page_gone(*this);
}

void App::run() {
  struct Ready {
    App* app;
  };
  // The windows are created, and the setup hook runs, once the loop is up; the page's requests
  // are delivered by the same loop, so none is answered before the hook has returned.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        App& app = *static_cast<App*>(data);
        for (const WindowConfig& config : app.parts_.context.windows) {
          app.window_ = std::make_unique<WindowHost>(app, config);
        }
        if (app.parts_.setup) {
          auto setup = app.parts_.setup(app);
          if (!setup) {
            fail_startup("Failed to setup app: error encountered during setup hook: " +
                         setup.error());
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // The window is shut down and destroyed by hand because _exit below runs no destructors.
  if (window_) window_->shut_down();
  window_.reset();
  // _exit does not flush C streams either, so buffered output would be lost without this.
  std::fflush(nullptr);
  _exit(0);
}

// In this setter and the next three, a second call replaces the earlier value; plugin() adds to a
// list instead.
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::page_gone(PageGoneHook hook) {
  page_gone_ = std::move(hook);
  return *this;
}

Builder& Builder::command_lookup(CommandLookup lookup) {
  command_lookup_ = std::move(lookup);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// Moves the handlers and plugins out of the builder, so a builder serves for one build.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  if (!context.assets) return std::unexpected("the context holds no asset table");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  AppParts parts{std::move(context), std::move(invoke_handler_), std::move(setup_),
                 make_core_plugins(), RunOptions::from_process()};
  parts.page_gone = std::move(page_gone_);
  parts.command_lookup = std::move(command_lookup_);
  // Names are compared with the core plugins too, so a registered plugin cannot take over a core
  // one's name.
  for (auto& p : plugins_) {
    for (const auto& existing : parts.plugins) {
      if (existing->name() == p->name()) {
        return std::unexpected("plugin " + std::string(p->name()) + " is registered twice");
      }
    }
    parts.plugins.push_back(std::move(p));
  }
  plugins_.clear();
  auto app = std::make_unique<App>(std::move(parts));
  // Started only when all plugins are in place, so one can already find another through
  // App::plugin() in its start().
  for (const auto& p : app->plugins()) p->start(*app);
  return app;
}

}  // namespace qvn::shell

// app.h: the built application: context, managed states, plugins, the window and its loop.
//
// `Builder::build` makes the one `App`; `run` starts the GTK loop, creates the configured windows
// when the loop is ready, calls the setup hook on the same thread, and only then lets the page's
// asset requests and calls be answered (they are delivered by that loop, after the hook returned).
// Everything here is main-thread only, except `context()`, which is immutable.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/call.h"
#include "shell/context.h"
#include "shell/plugin.h"
#include "shell/resources.h"
#include "shell/state.h"

namespace qvn::shell {

class App;

// The handler of calls that name no plugin. Returns false, leaving the reply untouched, when the
// name is not one of its commands; the shell then answers its not-found error.
using InvokeHandler = std::function<bool(App&, Request&, Responder&)>;
// What the invoke handler's side knows of a command name before any of a call is read: the byte
// channel asks it first, so a call whose byte members no command would take is refused unread.
enum class CommandKind { kNone, kJsonOnly, kTakesByteMembers };
using CommandLookup = std::function<CommandKind(std::string_view)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
// Called when the main view's page goes away (a reload or a navigation commits another page), so
// the program can release what that page held; it cannot report on it any more.
using PageGoneHook = std::function<void(App&)>;

// How the process was started. Only tests start it with `--automation` (WebKitWebDriver passes
// it), which lets WebKit's automation drive the main web view; a normal start never allows that.
struct RunOptions {
  bool automation = false;
  bool bench_startup = false;  // TEST_ only: report start-up marks on stdout and exit

  static RunOptions from_process();  // reads this process's own command line
};

struct AppParts {
  Context context;
  InvokeHandler invoke_handler;
  SetupHook setup;
  std::vector<std::unique_ptr<Plugin>> plugins;
  RunOptions options;
  PageGoneHook page_gone;
  CommandLookup command_lookup;  // unset: no command takes byte members
};

class WindowHost;  // window.h: the GTK window and its web view

class App {
 public:
  explicit App(AppParts parts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return parts_.context; }
  const RunOptions& options() const { return parts_.options; }
  StateRegistry& states() { return states_; }
  template <typename T>
  T* state() const {
    return states_.get<T>();
  }
  ResourceTable& resources() { return resources_; }

  Plugin* plugin(std::string_view name) const;
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return parts_.plugins; }

  // The roaming application-data folder of the identifier ($XDG_DATA_HOME/<identifier>, or
  // ~/.local/share/<identifier>); not created here.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // The local one: web view storage and the HTTP client's cookie file. The same folder on Linux.
  std::expected<std::filesystem::path, std::string> local_data_dir() const;

  // Hands a call that names no plugin to the invoke handler; false when it has no such command.
  bool invoke(Request& request, Responder& reply);
  // What kind of command of the invoke handler `name` is (kNone when it has none of that name).
  CommandKind command_kind(std::string_view name) const;

  // The window reports that the main view's page went away; runs the page-gone hook.
  void page_gone();

  // Starts the loop; ends the process (exit code 101 after a setup failure, 0 when the window
  // closes). Never returns.
  [[noreturn]] void run();

 private:
  AppParts parts_;
  StateRegistry states_;
  ResourceTable resources_;
  std::unique_ptr<WindowHost> window_;
};

class Builder {
 public:
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& page_gone(PageGoneHook hook);
  Builder& command_lookup(CommandLookup lookup);
  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Assembles the application; a failure is a text ("error while running application" follows
  // it at the caller). Starts every plugin in registration order.
  std::expected<std::unique_ptr<App>, std::string> build(Context context);

 private:
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  PageGoneHook page_gone_;
  CommandLookup command_lookup_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Ends the process the way every start-up failure does: `text` on standard error, exit code 101.
[[noreturn]] void fail_startup(std::string_view text);

// A crash writes its signal and a backtrace to stderr before the process dies as it would.
void report_fatal_signals();

// Runs `make` on a new thread with an 8 MiB stack and waits for it, as the context must be built
// (its generated tables are large and deeply nested). Ends the process with exit code 101 when
// the thread cannot be created or `make` fails.
Context build_context_on_startup_thread(std::function<std::expected<Context, std::string>()> make);

}  // namespace qvn::shell

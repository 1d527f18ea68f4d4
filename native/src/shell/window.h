// window.h: one GTK window holding the web view, wired to the page server and the call bridge.
//
// Registers the "quorvane" scheme (the page's local origin, served from the asset table) and the
// "ipc" scheme (the call bridge) with WebKit as secure and CORS-enabled, injects the bridge's
// start-up script and the plugins' page scripts, keeps the page's storage persistent in the local
// application-data folder, and refuses navigations to local files. Only a start with
// `--automation` lets WebKit's automation (WebKitWebDriver) drive the view. Main thread only.
#pragma once

#include <memory>

#include "shell/context.h"

namespace qvn::shell {

class App;

class WindowHost {
 public:
  WindowHost(App& app, const WindowConfig& config);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Destroys the window and lets the web view's processes write their storage out.
  void shut_down();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvn::shell

// plugin.h: the interface every shell plugin implements.
//
// A plugin brings a name (its identifier in the page's routes, "http" in "plugin:http|fetch"),
// page scripts that the window injects into every page before the page's own, its own state,
// and its commands. The call bridge runs a plugin command only after the capability check has
// admitted the route, and hands it the scopes of the admitting grants. Commands run on the main
// thread; work that waits keeps the `Responder` and answers later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/call.h"
#include "shell/capability.h"

namespace qvn::shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Scripts run at document start in the page's top frame, in plugin registration order.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Called once when the application is built, before the window exists.
  virtual void start(App& /*app*/) {}

  // Called when the page (re)loads, so resources that belong to the old page can be freed.
  virtual void page_reloaded() {}

  // Runs `command` (the part after "|"). Returns false, leaving `reply` unanswered, when the
  // plugin has no such command; the shell then answers its not-found error.
  virtual bool handle(App& app, std::string_view command, Request& request, const ScopeSet& scopes,
                      Responder& reply) = 0;

  // Whether `command` takes byte members from the byte channel (the bytes a raw call would send
  // as its body, beside JSON arguments); the bridge refuses byte members for every other command.
  virtual bool takes_byte_members(std::string_view /*command*/) const { return false; }
};

}  // namespace qvn::shell

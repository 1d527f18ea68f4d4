/*
 * Answers a few built-in commands straight from the App: one closes an entry in its resource
 * table, the others read strings from its context. In both handlers true means a reply, success or
 * error, has been sent; false means the command name is unknown and the reply is untouched.
 */
#include "shell/core_plugins.h"

#include "shell/app.h"

namespace qvn::shell {

namespace {

class ResourcesPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "resources"; }

  bool handle(App& app, std::string_view command, Request& request, const ScopeSet&,
              Responder& reply) override {
    if (command != "close") return false;
    auto args = request.json_args();
    auto rid = args.is_object() ? args.find("rid") : args.end();
    // Arguments that are not an object also give args.end(), so the first test covers them as well
    // as a missing key. A parsed -1, 1.5 or "3" then fails the unsigned check.
    if (rid == args.end() || !rid->is_number_unsigned()) {
      reply.error("invalid args `rid` for command `plugin:resources|close`: expected a number");
      return true;
    }
    if (!app.resources().close(rid->get<ResourceTable::Rid>())) {
      reply.error("resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid");
      return true;
    }
    reply.ok_json(nullptr);
    return true;
  }
};

class AppInfoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  bool handle(App& app, std::string_view command, Request&, const ScopeSet&,
              Responder& reply) override {
    const Context& c = app.context();
    if (command == "name") return reply.ok_json(c.package.product_name), true;
    if (command == "version") return reply.ok_json(c.package.version), true;
    if (command == "identifier") return reply.ok_json(c.identifier), true;
    return false;
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<ResourcesPlugin>());
  plugins.push_back(std::make_unique<AppInfoPlugin>());
  return plugins;
}

}  // namespace qvn::shell

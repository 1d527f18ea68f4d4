/*
 * Answers the three Material colour commands with constants before handle returns, reading neither
 * arguments nor scopes and keeping no state.
 */
#include "plugins/m3/m3_plugin.h"

namespace qvn::plugins {

namespace {

class M3Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "m3"; }

  bool handle(shell::App&, std::string_view command, shell::Request&, const shell::ScopeSet&,
              shell::Responder& reply) override {
    if (command == "colors" || command == "bar_color") return reply.ok_json(nullptr), true;
    if (command == "insets") {
      return reply.ok_json({{"top", 0}, {"right", 0}, {"bottom", 0}, {"left", 0}}), true;
    }
    // Nothing was written to reply on this path; false tells the caller that the command is not
    // one of this plugin's.
    return false;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_m3_plugin() { return std::make_unique<M3Plugin>(); }

}  // namespace qvn::plugins

/*
 * Gives its three commands fixed answers before handle returns, ignoring the arguments and scopes
 * and keeping no state. For another command handle returns false with reply untouched, which tells
 * the caller it was not handled.
 */
#include "plugins/share_sheet/share_sheet_plugin.h"

namespace qvn::plugins {

namespace {

class ShareSheetPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "share-sheet"; }

  bool handle(shell::App&, std::string_view command, shell::Request&, const shell::ScopeSet&,
              shell::Responder& reply) override {
    if (command == "can_share") return reply.ok_json(false), true;
    if (command == "cleanup") return reply.ok_json(nullptr), true;
    if (command == "share") return reply.error(kNoShareSheet), true;
    return false;
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_share_sheet_plugin() {
  return std::make_unique<ShareSheetPlugin>();
}

}  // namespace qvn::plugins

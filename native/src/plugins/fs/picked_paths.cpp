/*
 * Stores picks in resolved form and compares lookups as given, so callers must pass a real path.
 */
#include "plugins/fs/picked_paths.h"

#include "plugins/fs/safe_path.h"

namespace qvn::plugins {

bool PickedPaths::admit(std::string_view path) {
  auto resolved = resolve_path(path);
  if (!resolved) return false;
  paths_.insert(resolved->real);
  return true;
}

bool PickedPaths::admits(std::string_view real_path) const { return paths_.contains(real_path); }

PickedPaths& picked_paths(shell::App& app) {
  // A set found here is returned as it is, so earlier picks survive.
  if (auto* set = app.state<PickedPaths>()) return *set;
  app.states().emplace<PickedPaths>();
  return *app.state<PickedPaths>();
}

}  // namespace qvn::plugins

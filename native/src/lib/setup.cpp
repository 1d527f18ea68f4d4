#include "lib/setup.h"

#include <filesystem>
#include <system_error>

namespace qvn {

std::expected<void, std::string> setup_app(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected("resolve appdata dir: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected("backup state init: create appdata dir: " + ec.message());
  std::filesystem::create_directories(*dir / "offline", ec);
  if (ec) return std::unexpected("offline store init: " + ec.message());
  return {};
}

}  // namespace qvn

#include "lib/setup.h"

#include <filesystem>
#include <system_error>

#include "backup/store.h"
#include "offline/store.h"

namespace qvn {

std::expected<void, std::string> setup_app(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected("resolve appdata dir: " + dir.error());

  auto backup = backup::init_backup_state(*dir);
  if (!backup) return std::unexpected("backup state init: " + backup.error());
  app.states().manage(std::move(*backup));

  std::filesystem::path offline_dir = *dir / "offline";
  std::error_code ec;
  std::filesystem::create_directories(offline_dir, ec);
  if (ec) return std::unexpected("offline store init: " + ec.message());
  app.states().manage(std::make_unique<offline::OfflineStore>(offline::OfflineStore{offline_dir}));
  return {};
}

}  // namespace qvn

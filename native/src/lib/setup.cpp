/*
 * Registers the states that the native commands look up, and gives claimed backup items back when
 * their page goes. The data folder is resolved first, since both states are built from it.
 */
#include "lib/setup.h"

#include <filesystem>
#include <system_error>

#include "backup/store.h"
#include "base/files.h"
#include "offline/store.h"

namespace qvn {

std::expected<void, std::string> setup_app(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected("resolve appdata dir: " + dir.error());

  auto backup = backup::init_backup_state(*dir);
  if (!backup) return std::unexpected("backup state init: " + backup.error());
  app.states().manage(std::move(*backup));

  std::filesystem::path offline_dir = *dir / "offline";
  if (auto made = base::make_private_dir(offline_dir); !made) {
    return std::unexpected("offline store init: " + made.error().message());
  }
  app.states().manage(std::make_unique<offline::OfflineStore>(offline::OfflineStore{offline_dir}));
  return {};
}

void release_page_claims(shell::App& app) {
  // Without a registered backup state there is nothing to requeue, so the call does nothing.
  if (auto* backup = app.state<backup::BackupState>()) (void)backup::requeue_uploading(*backup);
}

}  // namespace qvn

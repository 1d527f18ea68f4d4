// setup.h: the setup hook, run once on the main thread after the window exists and before the
// page's first request is answered.
//
// Prepares the on-disk home and registers the two states the native commands use: the
// application-data folder (like "offline" in it, made or tightened to 0700), backup.db in it (WAL,
// synchronous FULL, the schema, items a previous run left "uploading" put back to "pending"),
// `BackupState`, the "offline" folder and `OfflineStore`. It reads no identity file and starts no
// watcher. Each failure is one text that ends start-up: "resolve appdata dir: {}", "backup state
// init: {}" around the failing step, or "offline store init: {}".
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"

namespace qvn {

std::expected<void, std::string> setup_app(shell::App& app);

// The page-gone hook: the page that claimed backup items went away (a reload or a navigation of
// the main view), so they go back to "pending" as at start-up and the next page is handed them
// again. A failure is dropped; the next start requeues them anyway.
void release_page_claims(shell::App& app);

}  // namespace qvn

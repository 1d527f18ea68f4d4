#include "lib/run.h"

#include "base/files.h"
#include "base/memory.h"
#include "config/context.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "plugins/dialog/dialog_plugin.h"
#include "plugins/fs/fs_plugin.h"
#include "plugins/google_auth/google_auth_plugin.h"
#include "plugins/http/http_plugin.h"
#include "plugins/m3/m3_plugin.h"
#include "plugins/opener/opener_plugin.h"
#include "plugins/share_sheet/share_sheet_plugin.h"
#include "plugins/webauthn/webauthn_plugin.h"
#include "shell/app.h"

namespace qvn {

void run() {
  // Before any file is made or any of WebKit's processes starts, which inherit it.
  base::create_privately_from_now_on();
  base::keep_large_buffers_for_reuse();
  shell::report_fatal_signals();
  shell::Builder builder;
  builder.invoke_handler(invoke_handler)
      .command_lookup(command_kind)
      .setup(setup_app)
      .page_gone(release_page_claims);
  // Plugins are registered in this fixed order: Google sign-in, Material colours, HTTP client,
  // passkeys, file system, dialogs, URL opener, share sheet. Each is built with its defaults.
  builder.plugin(plugins::make_google_auth_plugin());
  builder.plugin(plugins::make_m3_plugin());
  builder.plugin(plugins::make_http_plugin());
  builder.plugin(plugins::make_webauthn_plugin());
  builder.plugin(plugins::make_fs_plugin());
  builder.plugin(plugins::make_dialog_plugin());
  builder.plugin(plugins::make_opener_plugin());
  builder.plugin(plugins::make_share_sheet_plugin());

  shell::Context context = shell::build_context_on_startup_thread(config::generate_context);
  auto app = builder.build(std::move(context));
  if (!app) shell::fail_startup("error while running application: " + app.error());
  (*app)->run();
}

}  // namespace qvn

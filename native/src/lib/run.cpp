#include "lib/run.h"

#include "config/context.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "shell/app.h"

namespace qvn {

void run() {
  shell::Builder builder;
  builder.invoke_handler(invoke_handler).setup(setup_app);
  // Plugins are registered in this fixed order: Google sign-in, Material colours, HTTP client,
  // passkeys, file system, dialogs, URL opener, share sheet. Each arrives with its own module.

  shell::Context context = shell::build_context_on_startup_thread(config::generate_context);
  auto app = builder.build(std::move(context));
  if (!app) shell::fail_startup("error while running application: " + app.error());
  (*app)->run();
}

}  // namespace qvn

#include "lib/dispatch.h"

namespace qvn {

bool invoke_handler(shell::App&, shell::Request&, shell::Responder&) { return false; }

}  // namespace qvn

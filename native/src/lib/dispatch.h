// dispatch.h: `invoke_handler`, the dispatcher of the program's 18 native commands.
//
// The shell hands it every call of the page that names no plugin, on the main thread. It finds
// the command by its exact name, takes the registered state (`BackupState` or `OfflineStore`) and
// then each argument in order, runs the command to its end and answers the call once: the JSON
// reply, or the failure text as a JSON string. A refused argument names the command and the key
// and the command does not run (see command_args.h). No failure ends the process.
#pragma once

#include "shell/app.h"
#include "shell/call.h"

namespace qvn {

// Returns false, leaving `reply` untouched, when `request.command` is none of its names.
bool invoke_handler(shell::App& app, shell::Request& request, shell::Responder& reply);

// Whether `name` is one of its commands, and whether that one takes byte members.
shell::CommandKind command_kind(std::string_view name);

}  // namespace qvn

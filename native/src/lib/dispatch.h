// dispatch.h: `invoke_handler`, the dispatcher of the program's native commands.
#pragma once

#include "shell/app.h"
#include "shell/call.h"

namespace qvn {

// Finds the command by its exact name, extracts its state and arguments, runs it and answers.
// Returns false, leaving `reply` untouched, when `request.command` is none of its names.
bool invoke_handler(shell::App& app, shell::Request& request, shell::Responder& reply);

}  // namespace qvn

// run.h: the process entry of the native side.
#pragma once

namespace qvn {

// Assembles the application (command handler, setup step, plugins in their fixed order, the
// context built on the start-up thread) and runs it. Ends the process; never returns.
[[noreturn]] void run();

}  // namespace qvn

// dialog_plugin.h: the "dialog" plugin, native open, save and message dialogs on GTK.
//
// Routes (arguments -> reply):
//   open {options: {directory, multiple, title, defaultPath}} -> the picked path (a list with
//        multiple), or null when cancelled
//   save {options: {defaultPath, title}} -> the chosen path, or null. Only the base name of
//        defaultPath is suggested, in the Downloads folder: a name holding "/" or ".." cannot
//        choose the folder
//   message {message, title, kind, okLabel, cancelLabel, buttons} -> true when OK was chosen,
//        false otherwise; with cancelLabel (or buttons "OkCancel") it has OK and Cancel
// Every picked path is admitted to the fs plugin for the rest of the run, and a folder picked
// with directory set may become a watched backup folder (picked_paths.h).
// Dialogs are shown without blocking the loop and answer when closed. Its page script replaces
// the page's alert and confirm (page/dialog.js). With --automation and QVN_TEST_DIALOG_ANSWERS
// set, dialogs take prepared answers instead of showing (answers.h). Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace qvn::plugins {

std::unique_ptr<shell::Plugin> make_dialog_plugin();

// The name the save dialog suggests for `default_path`: the text after its last "/" or "\",
// empty when that is ".", ".." or nothing; control characters are dropped.
std::string suggested_file_name(std::string_view default_path);

}  // namespace qvn::plugins

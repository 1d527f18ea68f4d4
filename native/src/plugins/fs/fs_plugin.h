// fs_plugin.h: the "fs" plugin, file access for the page within its scopes.
//
// Routes (arguments -> reply):
//   write_file   raw body = the bytes; headers "path" (URI-component-encoded) and "options"
//                (JSON {append, create, createNew}; one that does not parse counts as none) -> null
//   read_file, read_text_file {path} -> the bytes (raw reply)
//   read_text_file_lines {path} -> rid; read_text_file_lines_next {rid} -> the next line's bytes
//                followed by one flag byte (1 = ended; the bytes before a 1 are not used)
//   exists {path} -> bool;  mkdir {path} -> null;  read_dir {path} -> [{name, isDirectory,
//                isFile, isSymlink}]
//   create {path} -> rid;  open {path, options: {read, write, append, truncate, create,
//                createNew}} -> rid;  write {rid, data: [bytes]} or raw body with header "rid"
//                -> bytes written;  the file closes with "plugin:resources|close" {rid}
// A path is admitted when its real form (safe_path.h) matches an allow entry and no deny entry
// of the call's scopes, or was picked in a dialog during this run (picked_paths.h); anything
// else is refused with "forbidden path: <path>". Only regular files are read or written.
// Main thread only; the work is synchronous (the page writes single downloads).
#pragma once

#include <memory>

#include "shell/plugin.h"

namespace qvn::plugins {

std::unique_ptr<shell::Plugin> make_fs_plugin();

}  // namespace qvn::plugins

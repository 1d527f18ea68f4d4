// files.h: the small file-system helpers every native layer shares.
//
// OS errors travel as `std::error_code`s of the generic category, so their text is the one the OS
// gives ("No such file or directory"). Paths are byte strings as the OS takes them; one with a NUL
// inside is refused, since a C path would end there and name another file. Any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qvn::base {

std::error_code os_error(int err);
// `errno` now, as an error code.
std::error_code last_os_error();
// The OS's own text for an errno value.
std::string os_error_text(int err);

inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Writes all of `content` to `fd`, going on after short writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::string_view content);

// Replaces the content of `path` so that a failure never leaves it half-written: the content goes
// to a new temporary file in the target's folder (named `temp_prefix` followed by random letters,
// created with `mode` under the umask), is synced, and is renamed over the target, so a reader
// sees either the old content or the new one. The temporary file is removed again on failure.
// Fails with the OS error of the step that failed (a target that is a folder fails with "Is a
// directory").
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view content,
                                                  std::string_view temp_prefix, mode_t mode = 0666);

// From now on the process creates what it keeps for its user alone (umask 077), and so do WebKit's
// processes, which inherit it and keep the web view's storage (IndexedDB, local storage, caches).
// Files and folders made for the user to keep elsewhere (downloads, saved files) get back the
// mode the user's own umask gives, through `give_user_mode`. Called once, at the start.
void create_privately_from_now_on();

// Gives `fd`, a file or folder just made for the user, `mode` (0666 for a file, 0777 for a
// folder) under the umask the program was started with. Nothing before
// `create_privately_from_now_on`, whose umask is then still the user's.
void give_user_mode(int fd, mode_t mode);

// Creates the folder `dir` for its owner alone (0700; missing parents as usual) or, when it is
// there already, takes every right of group and others away from it, so that what the program
// keeps inside is not readable by other users. A folder whose mode cannot be changed (a file
// system without modes) is left as it is. Fails with the OS error of the creation, "Not a
// directory" when something else has the name.
std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir);

}  // namespace qvn::base

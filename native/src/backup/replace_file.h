// replace_file.h: writing a whole file so that a failure never leaves it half-written.
//
// The content goes to a new temporary file in the target's folder, is synced, and the temporary
// file is then renamed over the target, so a reader sees either the old content or the new one.
// Used for the device identity file and for offline copies. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qvn::backup {

// Replaces the content of `path` with `content`. The temporary file's name is `temp_prefix`
// followed by random letters; it is removed again on failure. Fails with the OS error of the step
// that failed (a target that is a folder fails with "Is a directory").
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view content,
                                                  std::string_view temp_prefix);

}  // namespace qvn::backup

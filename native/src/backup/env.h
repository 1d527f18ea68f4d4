// env.h: the backup engine's seam to the clock and the file system.
//
// The scanner and backup_read_file_bytes reach the outside world only through an `Env`: the time
// for the rows' timestamps, file metadata, folder listings and reads. `system_env()` is the real
// one; tests wrap it to fix the time or to fail chosen operations (an open refused, a read that
// breaks half-way), faults that real files cannot produce on demand. Paths are byte strings as the
// OS takes them. An `Env` is shared by the main state and watcher states: implementations must be
// safe to call from several threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace qvn::backup {

struct FileInfo {
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // since 1970-01-01T00:00:00Z; 0 for anything earlier
};

enum class EntryType { file, directory, symlink, other };

struct DirEntry {
  std::string name;
  EntryType type;  // the entry's own type: links are not followed
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `buffer.size()` bytes; 0 at the end of the file.
  virtual std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> buffer) = 0;
  // The size the open file had when it was opened.
  virtual std::uint64_t size() const = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // Whole seconds since 1970-01-01T00:00:00Z; 0 for a clock set earlier.
  virtual std::int64_t unix_seconds() const;

  // Metadata of `path`, following links.
  virtual std::expected<FileInfo, std::error_code> stat(const std::string& path) const;

  // The entries of a folder in the order the OS lists them, without "." and "..". An entry whose
  // type cannot be read is left out; a listing that breaks off keeps what came before.
  virtual std::expected<std::vector<DirEntry>, std::error_code> list_dir(
      const std::string& path) const;

  // Whether `path` is a folder whose entries can be listed: nothing, or why not (a folder that is
  // not there fails with "No such file or directory", a file with "Not a directory").
  virtual std::expected<void, std::error_code> check_listable_folder(const std::string& path) const;

  // Opens a regular file for reading. A folder fails with "Is a directory", any other kind of
  // file (a pipe, a device, a socket) with `not_regular_file()`: reading those could block forever
  // or never end.
  virtual std::expected<std::unique_ptr<ReadableFile>, std::error_code> open_read(
      const std::string& path) const;

  // Opens the regular file `relative` ("/"-separated names) below the folder `root` without
  // following a symbolic link anywhere below `root` (the root itself is the folder the user chose,
  // a link to a folder included), so a file swapped for a link after it was queued is not read
  // through the link: a link fails with `symbolic_link()`. Empty, "." and ".." names fail with
  // "Invalid argument"; other kinds of file fail as in `open_read`.
  virtual std::expected<std::unique_ptr<ReadableFile>, std::error_code> open_read_beneath(
      const std::string& root, const std::string& relative) const;
};

// The error of `Env::open_read` for a path that names neither a regular file nor a folder; its
// text is "not a regular file".
std::error_code not_regular_file();
// The error of `Env::open_read_beneath` for a symbolic link; its text is "Is a symbolic link".
std::error_code symbolic_link();

// The real clock and file system; one shared instance.
std::shared_ptr<const Env> system_env();

// "1970-01-01T00:00:" + seconds zero-padded to at least 10 digits + "Z": a text that sorts in time
// order, not a calendar date.
std::string format_timestamp(std::int64_t unix_seconds);
std::string now_timestamp(const Env& env);
std::string now_timestamp();  // on the real clock

}  // namespace qvn::backup

/*
 * Serves the page's file commands: reading, writing, listing, creating and removing. Commands that
 * name a path first go through `admit`, which turns the text into an open parent folder plus a
 * final name; the work then uses only that pair, through the *at calls, so the path text is not
 * looked up again after the decision. `open`, `create` and `read_text_file_lines` leave a
 * descriptor in the app's resource table and answer with its rid, which later `write` and
 * `read_text_file_lines_next` calls use without a new path check. Whole-file writes are opened
 * here but finished by the `FileWriter`, which answers later.
 */
#include "plugins/fs/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/files.h"
#include "plugins/common/args.h"
#include "plugins/fs/file_writer.h"
#include "plugins/fs/picked_paths.h"
#include "plugins/fs/safe_path.h"
#include "shell/app.h"
#include "shell/page_server.h"

namespace qvn::plugins {

namespace {

using shell::App;
using shell::Json;
using shell::Request;
using shell::Responder;
using shell::ScopeSet;
using Rid = shell::ResourceTable::Rid;

std::string route_of(std::string_view command) { return "plugin:fs|" + std::string(command); }

std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

// `error` is passed in rather than read from errno here, so building the text cannot disturb it,
// and so a value carried over from the `FileWriter`'s thread can be reported the same way.
std::string io_error(std::string_view what, std::string_view path, int error) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(error);
}

// An open file held in the resource table between calls. `path` is the lexical form and serves
// error messages only; reads and writes go through `fd`.
struct FileResource final : shell::Resource {
  FileResource(Fd f, std::string p) : fd(std::move(f)), path(std::move(p)) {}
  Fd fd;
  std::string path;
};

// A file being read line by line. `buffer` holds bytes already read but not yet handed out, so it
// may contain many lines or part of one; `eof` means that the descriptor is exhausted, while
// `buffer` may still hold a last line.
struct LinesResource final : shell::Resource {
  LinesResource(Fd f, std::string p) : fd(std::move(f)), path(std::move(p)) {}
  Fd fd;
  std::string path;
  std::string buffer;
  bool eof = false;
};

// The path decided on: admitted by the scopes in its real form, or picked in a dialog.
std::expected<ResolvedPath, std::string> admit(App& app, const ScopeSet& scopes,
                                               std::string_view path) {
  // Resolving comes before any scope check because the decision needs the real form. A path that
  // is not absolute is refused outright, and without a reason.
  auto resolved = resolve_path(path);
  if (!resolved) {
    const ResolveError& e = resolved.error();
    if (e.kind == ResolveFailure::kNotAbsolute) return std::unexpected(forbidden(e.lexical));
    // Say why only for a path that would have been admitted; others learn nothing of the disk.
    if (shell::path_in_scope(with_real_pattern_roots(scopes), e.lexical)) {
      return std::unexpected(e.lexical + ": " + e.reason);
    }
    return std::unexpected(forbidden(e.lexical));
  }
  // The test is on the real path, so a folder link inside an allowed folder cannot lead out of it;
  // the pattern roots are made real too, or an allowed root that is itself reached through a link
  // would never match. The refusal names the lexical path, so the page does not learn where a link
  // leads.
  if (!shell::path_in_scope(with_real_pattern_roots(scopes), resolved->real) &&
      !picked_paths(app).admits(resolved->real)) {
    return std::unexpected(forbidden(resolved->lexical));
  }
  return std::move(*resolved);
}

// Opens the final component without following a link and only as a regular file (a FIFO or a
// device would block or misbehave).
std::expected<Fd, std::string> open_regular(const ResolvedPath& path, int flags, mode_t mode) {
  // Looked up before the open, because afterwards a new file and an old one look alike. `made` is
  // true only when creation was asked for and the name was missing, so an existing file keeps the
  // mode it has.
  struct stat before{};
  const bool made =
      (flags & O_CREAT) &&
      ::fstatat(path.dir.get(), path.base.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT;
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for its other end, and
  // O_NOCTTY keeps a terminal from becoming the controlling one. Nonblocking mode is taken off
  // again below, once the file is known to be regular.
  Fd fd(::openat(path.dir.get(), path.base.c_str(),
                 flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(path.lexical + " is a symbolic link, not a file");
    return std::unexpected(io_error("open", path.lexical, errno));
  }
  // The type is checked on the opened descriptor, not on the name, so what was checked is what
  // gets used. A folder opened for reading gets this far and is turned down here.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("stat", path.lexical, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(path.lexical + " is not a regular file");
  // A file saved for the user takes the user's own umask, not the program's private one.
  if (made) base::give_user_mode(fd.get(), mode);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Gathers the whole file in memory, 64 KiB at a time. An interrupted read is tried again; any
// other failure drops what was gathered, so the caller gets either the complete bytes or an error,
// never a part.
std::expected<std::string, std::string> read_all(const ResolvedPath& path) {
  auto fd = open_regular(path, O_RDONLY, 0);
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error("read", path.lexical, errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

struct OpenFlags {
  bool read = false, write = false, append = false, truncate = false, create = false,
       create_new = false;

  // `append` implies writing even without `write`. For example {read, append} gives O_RDWR |
  // O_APPEND, and {write, createNew} gives O_WRONLY | O_CREAT | O_EXCL, which fails when the file
  // already exists.
  int to_posix() const {
    int flags = (read && (write || append)) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (truncate) flags |= O_TRUNC;
    if (create || create_new) flags |= O_CREAT;
    if (create_new) flags |= O_EXCL;
    return flags;
  }
};

std::expected<OpenFlags, std::string> open_flags(const Json& options, std::string_view route) {
  OpenFlags f;
  if (options.is_null()) return OpenFlags{.read = true};
  if (!options.is_object()) return std::unexpected(arg_error(route, "options", "an object"));
  // Each key is paired with the address of its field in `f`, so one loop fills all six. An absent
  // key counts as false.
  for (auto [key, out] : {std::pair{"read", &f.read},
                          {"write", &f.write},
                          {"append", &f.append},
                          {"truncate", &f.truncate},
                          {"create", &f.create},
                          {"createNew", &f.create_new}}) {
    auto v = bool_arg(options, key, false, route);
    if (!v) return std::unexpected(v.error());
    *out = *v;
  }
  // Empty options mean reading. Defaulting `read` does not rescue {create: true}: the check below
  // looks at `write` and `append` alone, so that is still refused.
  if (!f.read && !f.write && !f.append) f.read = true;
  if ((f.create || f.create_new || f.truncate) && !f.write && !f.append) {
    return std::unexpected("command `" + std::string(route) +
                           "`: create and truncate need write or append");
  }
  return f;
}

class FsPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  // `write_file` looks for its "data" member in `request.byte_members`, so it is the one command
  // that accepts them.
  bool takes_byte_members(std::string_view command) const override {
    return command == "write_file";
  }

  // Returns true once a command is taken, even when the reply is an error or comes later, and
  // false for a name it does not know. The two writing commands are taken first because their
  // arguments may be a raw body with headers, which `object_args` is not meant for.
  bool handle(App& app, std::string_view command, Request& request, const ScopeSet& scopes,
              Responder& reply) override {
    const std::string route = route_of(command);
    if (command == "write_file") return write_file(app, route, request, scopes, reply), true;
    if (command == "write") return write(app, route, request, reply), true;

    auto args = object_args(request, route);
    if (!args) return reply.error(args.error()), true;
    if (command == "read_text_file_lines_next") return next_line(app, route, *args, reply), true;
    if (command == "remove") return remove(app, route, *args, reply), true;

    // Checked before "path" is looked at, so an unknown command comes back as false rather than as
    // a complaint about its path. A new command that takes a path must be added here as well as
    // given a branch below.
    static constexpr std::string_view kPathCommands[] = {"read_file",
                                                         "read_text_file",
                                                         "read_text_file_lines",
                                                         "exists",
                                                         "mkdir",
                                                         "read_dir",
                                                         "create",
                                                         "open"};
    if (std::find(std::begin(kPathCommands), std::end(kPathCommands), command) ==
        std::end(kPathCommands)) {
      return false;
    }
    auto path_text = string_arg(*args, "path", route);
    if (!path_text) return reply.error(path_text.error()), true;
    auto path = admit(app, scopes, *path_text);
    if (!path) return reply.error(path.error()), true;

    // Both commands give the same raw bytes; no text decoding is done here.
    if (command == "read_file" || command == "read_text_file") {
      auto bytes = read_all(*path);
      if (!bytes) return reply.error(bytes.error()), true;
      return reply.ok_bytes(std::move(*bytes)), true;
    }
    if (command == "read_text_file_lines") {
      auto fd = open_regular(*path, O_RDONLY, 0);
      if (!fd) return reply.error(fd.error()), true;
      return reply.ok_json(app.resources().add(
                 std::make_unique<LinesResource>(std::move(*fd), path->lexical))),
             true;
    }
    // Looks at the final name itself, not at what a link there points to. Only ENOENT means false;
    // other failures, such as a denied lookup, are errors, so the page does not mistake "cannot
    // tell" for "absent".
    if (command == "exists") {
      struct stat st{};
      if (::fstatat(path->dir.get(), path->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return reply.ok_json(true), true;
      }
      if (errno == ENOENT) return reply.ok_json(false), true;
      return reply.error(io_error("stat", path->lexical, errno)), true;
    }
    // Makes one level only: an existing name is an error.
    if (command == "mkdir") {
      if (::mkdirat(path->dir.get(), path->base.c_str(), 0777) != 0) {
        return reply.error(io_error("mkdir", path->lexical, errno)), true;
      }
      // `give_user_mode` works on a descriptor, so the new folder is opened. O_DIRECTORY and
      // O_NOFOLLOW keep this from landing on a file or link put at that name in the meantime.
      Fd made(::openat(path->dir.get(), path->base.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      base::give_user_mode(made.get(), 0777);
      return reply.ok_json(nullptr), true;
    }
    if (command == "read_dir") return read_dir(*path, reply), true;

    // `create` empties a file that already exists; `open` replaces these flags with the ones
    // parsed from its options.
    OpenFlags flags{.write = true, .truncate = true, .create = true};  // "create"
    if (command == "open") {
      auto parsed = open_flags(args->value("options", Json()), route);
      if (!parsed) return reply.error(parsed.error()), true;
      flags = *parsed;
    }
    auto fd = open_regular(*path, flags.to_posix(), 0666);
    if (!fd) return reply.error(fd.error()), true;
    reply.ok_json(
        app.resources().add(std::make_unique<FileResource>(std::move(*fd), path->lexical)));
    return true;
  }

 private:
  // The bytes come as the raw body with "path" and "options" headers, or by the byte channel as
  // the member "data" beside the JSON arguments "path" and "options" (the faster way for the
  // large files a download saves).
  void write_file(App& app, const std::string& route, Request& request, const ScopeSet& scopes,
                  Responder& reply) {
    std::string path_text;
    Json options;
    // Points at whichever buffer carries the file, the raw body or the "data" member, so that the
    // bytes can be moved to the writer without a copy.
    std::string* bytes = &request.body;
    if (auto data = request.byte_members.find("data"); data != request.byte_members.end()) {
      Json args = request.json_args();
      if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
        return reply.error(arg_error(route, "path", "a string"));
      }
      path_text = args["path"].get<std::string>();
      if (args.contains("options")) options = args["options"];
      bytes = &data->second;
    } else {
      if (!request.raw) {
        return reply.error("command `" + route +
                           "` takes the file's bytes as the body, with \"path\" and \"options\" "
                           "headers");
      }
      auto header = request.headers.find("path");
      if (header == request.headers.end()) return reply.error(arg_error(route, "path", "a header"));
      auto decoded = shell::percent_decode(header->second);
      if (!decoded) return reply.error(arg_error(route, "path", "a URI-encoded path"));
      path_text = std::move(*decoded);
      if (auto o = request.headers.find("options"); o != request.headers.end()) {
        // Parsing without exceptions yields a discarded value for bad JSON, which is not an object
        // and so is turned into no options below.
        options = Json::parse(o->second, nullptr, /*allow_exceptions=*/false);
      }
    }
    if (!options.is_object()) options = Json();  // none, or does not parse: as if none were given
    auto path = admit(app, scopes, path_text);
    if (!path) return reply.error(path.error());

    // Without options the file is created if missing and otherwise replaced: O_WRONLY | O_TRUNC |
    // O_CREAT. {append: true} gives O_WRONLY | O_APPEND | O_CREAT. {create: false} needs an
    // existing file, unless `createNew` is set too, which brings O_CREAT back along with O_EXCL.
    const bool append = options.is_object() && options.value("append", false) == true;
    const bool create = !options.is_object() || options.value("create", true) != false;
    const bool create_new = options.is_object() && options.value("createNew", false) == true;
    int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC);
    if (create || create_new) flags |= O_CREAT;
    if (create_new) flags |= O_EXCL;
    auto fd = open_regular(*path, flags, 0666);
    if (!fd) return reply.error(fd.error());
    // Opening was done on the main loop, so its errors are answered at once; the slow part goes to
    // the writer's thread. `reply` moves into the callback and must not be used here afterwards.
    // The lexical path is copied, since `path` is gone by the time the callback runs.
    writer_.write(std::move(*fd), std::move(*bytes),
                  [reply = std::move(reply), lexical = path->lexical](int error) mutable {
                    if (error != 0) return reply.error(io_error("write", lexical, error));
                    reply.ok_json(nullptr);
                  });
  }

  // Takes back a file the user picked in a dialog during this run, such as the partial file of a
  // save that failed half-way. Nothing else: the scopes admit no removal (whatever a grant says),
  // and a folder or a link is never removed.
  static void remove(App& app, const std::string& route, const Json& args, Responder& reply) {
    auto path_text = string_arg(args, "path", route);
    if (!path_text) return reply.error(path_text.error());
    // An empty scope set leaves a dialog pick as the only way to be admitted.
    auto path = admit(app, ScopeSet{}, *path_text);
    if (!path) return reply.error(path.error());
    struct stat st{};
    if (::fstatat(path->dir.get(), path->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return reply.error(io_error("remove", path->lexical, errno));
    }
    if (!S_ISREG(st.st_mode)) return reply.error(path->lexical + " is not a regular file");
    if (::unlinkat(path->dir.get(), path->base.c_str(), 0) != 0) {
      return reply.error(io_error("remove", path->lexical, errno));
    }
    reply.ok_json(nullptr);
  }

  // Writes to a file opened earlier, at the descriptor's current position, or at the end if it was
  // opened with append. Unlike `write_file` it runs on the main loop and answers before returning,
  // with the number of bytes.
  void write(App& app, const std::string& route, Request& request, Responder& reply) {
    Rid rid = 0;
    std::string data;
    if (request.raw) {
      auto header = request.headers.find("rid");
      char* end = nullptr;
      const unsigned long value =
          header == request.headers.end() ? 0 : std::strtoul(header->second.c_str(), &end, 10);
      // The missing header is tested first, because `end` is still null then. An empty one needs
      // its own test: strtoul reads it as 0 and leaves `end` on the terminator, which would pass
      // for a valid number.
      if (header == request.headers.end() || header->second.empty() || *end != '\0' ||
          value > UINT32_MAX) {
        return reply.error(arg_error(route, "rid", "a resource number header"));
      }
      rid = static_cast<Rid>(value);
      data = std::move(request.body);
    } else {
      auto args = object_args(request, route);
      if (!args) return reply.error(args.error());
      auto r = rid_arg(*args, route);
      if (!r) return reply.error(r.error());
      rid = *r;
      auto bytes = bytes_arg(args->value("data", Json()), "data", route);
      if (!bytes) return reply.error(bytes.error());
      data = std::move(*bytes);
    }
    auto* file = app.resources().get<FileResource>(rid);
    if (!file) return reply.error("file id " + std::to_string(rid) + " is invalid");
    if (auto w = base::write_all(file->fd.get(), data); !w) {
      return reply.error(io_error("write", file->path, w.error().value()));
    }
    reply.ok_json(data.size());
  }

  // Hands out one line per call, reading more only when the buffer has no complete line. A file
  // holding "a\r\nb" gives "a" and a 0 byte, then "b" and a 0 byte, then a lone 1 byte. A blank
  // line is a lone 0 byte, so the last byte alone tells an empty line from the end.
  void next_line(App& app, const std::string& route, const Json& args, Responder& reply) {
    auto rid = rid_arg(args, route);
    if (!rid) return reply.error(rid.error());
    auto* lines = app.resources().get<LinesResource>(*rid);
    if (!lines) return reply.error("lines id " + std::to_string(*rid) + " is invalid");
    for (;;) {
      const auto newline = lines->buffer.find('\n');
      if (newline != std::string::npos || (lines->eof && !lines->buffer.empty())) {
        // With no newline left, `newline` is npos and substr takes the whole rest: the last line
        // of a file that does not end in one.
        std::string line = lines->buffer.substr(0, newline);
        lines->buffer.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line.push_back('\0');
        return reply.ok_bytes(std::move(line));
      }
      // Reaching the end closes the resource, so the page need not, and the rid is no longer valid
      // after this answer.
      if (lines->eof) {
        app.resources().close(*rid);
        return reply.ok_bytes(std::string(1, '\x01'));
      }
      char buffer[64 * 1024];
      ssize_t n = ::read(lines->fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return reply.error(io_error("read", lines->path, errno));
      if (n == 0) lines->eof = true;
      lines->buffer.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    }
  }

  static void read_dir(const ResolvedPath& path, Responder& reply) {
    int fd = ::openat(path.dir.get(), path.base.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return reply.error(io_error("read_dir", path.lexical, errno));
    // From here the descriptor belongs to `dir`, and closedir closes both.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return reply.error(io_error("read_dir", path.lexical, errno));
    }
    Json entries = Json::array();
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st{};
      // The entry is looked at without following links, so a link to a folder has only `isSymlink`
      // set. An entry that cannot be examined, perhaps deleted since it was listed, is still
      // reported, with all three flags false. Entries keep the order readdir gives, which is not
      // sorted.
      const bool known = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      entries.push_back({{"name", name},
                         {"isDirectory", known && S_ISDIR(st.st_mode)},
                         {"isFile", known && S_ISREG(st.st_mode)},
                         {"isSymlink", known && S_ISLNK(st.st_mode)}});
    }
    ::closedir(dir);
    reply.ok_json(entries);
  }

  // Shared by all `write_file` calls, which keeps their writes in the order they were asked for.
  // Destroying the plugin waits for those still queued.
  FileWriter writer_;  // whole-file writes, off the main loop
};

}  // namespace

std::unique_ptr<shell::Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace qvn::plugins

// call.h: one call of the page to the shell, and the handle that answers it.
//
// The call bridge turns every request of the page's core module into a `Request` and hands it,
// with a `Responder`, to the capability check and then to a plugin or to the command handler.
// Whoever holds the `Responder` answers exactly once, at once or later (asynchronous plugin work
// keeps it until its GLib callback runs). A `Responder` dropped without an answer answers with an
// error itself, so a call of the page can never hang. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qvn::shell {

using Json = nlohmann::json;

// Header names are kept lower-case so lookups need no case folding.
using Headers = std::map<std::string, std::string>;

// The sealed memory file a byte channel call offered for its raw reply (see byte_channel.h). A
// command whose reply arrives in pieces may write them straight into it, and answer with
// `Responder::ok_bytes_in_reply_file`, instead of gathering the whole reply in memory first.
class ReplyFile {
 public:
  // Takes the descriptor, which must be a memory file sealed at `capacity` bytes.
  ReplyFile(int fd, std::uint64_t capacity) : fd_(fd), capacity_(capacity) {}
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  ~ReplyFile();

  int fd() const { return fd_; }
  std::uint64_t capacity() const { return capacity_; }

  // Writes `bytes` at `offset`. Fails for bytes beyond the capacity and when the write fails.
  std::expected<void, std::string> write(std::string_view bytes, std::uint64_t offset) const;

 private:
  int fd_;
  std::uint64_t capacity_;
};

struct Request {
  std::string command;  // "backup_status", or a plugin route "plugin:http|fetch"
  std::string body;     // JSON text, or the raw bytes of a raw call
  bool raw = false;     // true when the page sent raw bytes (with `headers`) instead of JSON
  Headers headers;      // the call's request headers, lower-case names
  // Byte arguments that the byte channel carried as raw bytes beside the JSON text, by member
  // name; a command takes one as it takes a byte array member of its JSON arguments.
  std::map<std::string, std::string> byte_members;
  // The caller takes a byte reply as raw bytes instead of a JSON array of numbers.
  bool raw_bytes_reply = false;
  // The file the caller offered for that raw reply, or null.
  std::shared_ptr<const ReplyFile> reply_file;

  // The body parsed as JSON; an empty body counts as {}. Throws nothing: a parse failure
  // yields a discarded value (`is_discarded()`).
  Json json_args() const;
};

// What goes back over the bridge. Bodies are byte strings; `std::string` lets a large reply be
// handed to the web view without a copy.
struct Response {
  bool ok = true;
  std::string content_type;  // "application/json" or "application/octet-stream"
  std::string body;
  // Set instead of `body` when the reply's bytes were written into the request's reply file:
  // its first this many bytes.
  std::optional<std::uint64_t> in_reply_file;
};

class Responder {
 public:
  using Sink = std::function<void(Response)>;

  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void ok_json(const Json& value);
  // `json_text` is already valid JSON (the fast encoders of large replies write it directly).
  void ok_json_text(std::string json_text);
  void ok_bytes(std::string bytes);
  // The byte reply is the first `size` bytes of the call's reply file, written there already.
  void ok_bytes_in_reply_file(std::uint64_t size);
  // Failures cross as a JSON value; as a rule a string holding the failure text.
  void error(std::string_view message);
  void error_json(const Json& value);

  bool answered() const { return !sink_; }

 private:
  void send(Response response);
  Sink sink_;
};

}  // namespace qvn::shell

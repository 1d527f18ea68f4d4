// call.h: one call of the page to the shell, and the handle that answers it.
//
// The call bridge turns every request of the page's core module into a `Request` and hands it,
// with a `Responder`, to the capability check and then to a plugin or to the command handler.
// Whoever holds the `Responder` answers exactly once, at once or later (asynchronous plugin work
// keeps it until its GLib callback runs). A `Responder` dropped without an answer answers with an
// error itself, so a call of the page can never hang. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qvn::shell {

using Json = nlohmann::json;

// Header names are kept lower-case so lookups need no case folding.
using Headers = std::map<std::string, std::string>;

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
  // Failures cross as a JSON value; as a rule a string holding the failure text.
  void error(std::string_view message);
  void error_json(const Json& value);

  bool answered() const { return !sink_; }

 private:
  void send(Response response);
  Sink sink_;
};

}  // namespace qvn::shell

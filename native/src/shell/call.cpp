/*
 * Answers each call at most once and gives access to its arguments and reply file. The `ok_` and
 * `error` methods all build a `Response` and end in `send`, which empties the sink; an empty sink
 * is what marks a call as answered. A `Responder` that still has its sink when it is destroyed or
 * overwritten sends an error.
 */
#include "shell/call.h"

#include <unistd.h>

#include <span>
#include <utility>

#include "shell/memory_file.h"

namespace qvn::shell {

Json Request::json_args() const {
  if (body.empty()) return Json::object();
  return Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

ReplyFile::~ReplyFile() {
  if (fd_ >= 0) close(fd_);
}

std::expected<void, std::string> ReplyFile::write(std::string_view bytes,
                                                  std::uint64_t offset) const {
  // Testing the offset first keeps the subtraction from wrapping. With a capacity of 100 and an
  // offset of 90, 20 bytes fail because only 10 remain.
  if (offset > capacity_ || bytes.size() > capacity_ - offset) {
    return std::unexpected("the reply is larger than the " + std::to_string(capacity_) +
                           " bytes offered for it");
  }
  return write_memory_file_at(
      fd_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), offset);
}

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) error("the call was dropped without an answer");
    sink_ = std::move(other.sink_);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly; otherwise
    // `other` might answer as well.
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) error("the call was dropped without an answer");
}

void Responder::send(Response response) {
  if (!sink_) return;  // answered already: a second answer is ignored
  // The sink is taken out before it runs, so `answered()` is already true and a nested answer is
  // ignored.
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(response));
}

namespace {

// Texts from outside (paths, server answers) may hold ill-formed UTF-8; a reply must never throw.
std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void Responder::ok_json(const Json& value) { ok_json_text(to_json_text(value)); }

void Responder::ok_json_text(std::string json_text) {
  send({true, "application/json", std::move(json_text)});
}

void Responder::ok_bytes(std::string bytes) {
  send({true, "application/octet-stream", std::move(bytes)});
}

void Responder::ok_bytes_in_reply_file(std::uint64_t size) {
  send({true, "application/octet-stream", {}, size});
}

void Responder::error(std::string_view message) { error_json(Json(std::string(message))); }

void Responder::error_json(const Json& value) {
  send({false, "application/json", to_json_text(value)});
}

}  // namespace qvn::shell

#include "shell/call.h"

#include <utility>

namespace qvn::shell {

Json Request::json_args() const {
  if (body.empty()) return Json::object();
  return Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) error("the call was dropped without an answer");
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) error("the call was dropped without an answer");
}

void Responder::send(Response response) {
  if (!sink_) return;  // answered already: a second answer is ignored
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

void Responder::error(std::string_view message) { error_json(Json(std::string(message))); }

void Responder::error_json(const Json& value) {
  send({false, "application/json", to_json_text(value)});
}

}  // namespace qvn::shell

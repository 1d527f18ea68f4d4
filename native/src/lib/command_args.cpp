/*
 * Turns the JSON body of one command call into typed arguments, or into a refusal text. The
 * extractors go through `find`, directly or by way of `required`; the first call parses the body
 * and keeps either the document or the reason it is unusable, and later calls reuse that. The
 * extractor then checks the kind of the value's JSON text and converts it. Nothing is thrown for a
 * bad argument: the refusal comes back as the error value.
 */
#include "lib/command_args.h"

namespace qvn {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string CommandArgs::refusal(std::string_view key, std::string_view reason) const {
  return invalid_args(command_, key, reason);
}

std::expected<std::optional<std::string_view>, std::string> CommandArgs::find(
    std::string_view key) {
  if (!parsed_) {
    // Set before parsing, so a body that fails is not parsed again; the stored reason answers
    // later keys too.
    parsed_ = true;
    // Order matters: raw bytes are refused before anything tries to read them as JSON, even when
    // there are none.
    if (raw_) {
      payload_error_ = "the payload is raw bytes, not a JSON object of arguments";
    } else if (body_.empty()) {
      document_.is_object = true;  // no body at all: an empty argument object
    } else if (auto doc = json::object_members(body_); !doc) {
      payload_error_ = "the arguments are not valid JSON (" + doc.error().what + " at byte " +
                       std::to_string(doc.error().offset) + ")";
    } else if (!doc->is_object) {
      payload_error_ = "the arguments are not a JSON object";
    } else {
      document_ = std::move(*doc);
    }
  }
  // The reason is kept without a key, so each refusal names the key being asked for now.
  if (!payload_error_.empty()) return std::unexpected(refusal(key, payload_error_));
  // The last of several members with the same key counts, as in a parsed object.
  for (auto it = document_.members.rbegin(); it != document_.members.rend(); ++it) {
    bool same = it->key_has_escape ? json::decode_string_content(it->key) == key : it->key == key;
    if (same) return std::optional<std::string_view>(it->value);
  }
  // An absent key is a success holding nothing, which lets each caller decide whether that is a
  // refusal.
  return std::optional<std::string_view>();
}

std::expected<std::string_view, std::string> CommandArgs::required(std::string_view key) {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string_view> value = *found;
  // Only absence is refused here. A member written as null counts as present and is passed on, to
  // be judged by the caller's own type check.
  if (!value) return std::unexpected(refusal(key, "missing required key"));
  return *value;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  json::Kind kind = json::kind_of(*value);
  if (kind != json::Kind::string) {
    return std::unexpected(
        refusal(key, "expected a string, found " + std::string(json::describe(kind))));
  }
  return json::decode_string(*value);
}

std::expected<std::int64_t, std::string> CommandArgs::integer(std::string_view key) {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  auto number = json::to_int64(*value);
  // The converter's own reason, for a wrong kind or an unfit number alike, is wrapped with the
  // command and key.
  if (!number) return std::unexpected(refusal(key, number.error()));
  return *number;
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) {
  auto value = required(key);
  if (!value) return std::unexpected(value.error());
  json::Kind kind = json::kind_of(*value);
  if (kind != json::Kind::boolean) {
    return std::unexpected(
        refusal(key, "expected a boolean, found " + std::string(json::describe(kind))));
  }
  // The kind is known to be boolean, so the first letter tells true from false.
  return value->front() == 't';
}

std::expected<std::string, std::string> CommandArgs::bytes(std::string_view key) {
  // Uses `find` rather than `required`, since the key may be missing from the JSON and still come
  // as a raw member. A payload that is not an object is refused first, even if a raw member
  // exists.
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string_view> value = *found;
  if (byte_members_) {
    if (auto it = byte_members_->find(std::string(key)); it != byte_members_->end()) {
      // Moves the bytes out to avoid copying a large argument; the map entry stays behind with
      // unspecified content, so ask for each key once.
      return std::move(it->second);
    }
  }
  if (!value) return std::unexpected(refusal(key, "missing required key"));
  auto bytes = json::to_byte_array(*value);
  if (!bytes) return std::unexpected(refusal(key, bytes.error()));
  return std::move(*bytes);
}

std::expected<std::optional<std::int64_t>, std::string> CommandArgs::optional_integer(
    std::string_view key) {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string_view> value = *found;
  // Absent and null both give an empty optional, while a value of the wrong kind is still refused
  // rather than treated as none.
  if (!value || json::kind_of(*value) == json::Kind::null) return std::optional<std::int64_t>();
  auto number = json::to_int64(*value);
  if (!number) return std::unexpected(refusal(key, number.error()));
  return std::optional<std::int64_t>(*number);
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_boolean(
    std::string_view key) {
  auto found = find(key);
  if (!found) return std::unexpected(found.error());
  const std::optional<std::string_view> value = *found;
  // The outer result carries refusals and the inner optional carries absence, so false, none and
  // an error stay three distinct answers.
  if (!value || json::kind_of(*value) == json::Kind::null) return std::optional<bool>();
  json::Kind kind = json::kind_of(*value);
  if (kind != json::Kind::boolean) {
    return std::unexpected(
        refusal(key, "expected a boolean, found " + std::string(json::describe(kind))));
  }
  return std::optional<bool>(value->front() == 't');
}

}  // namespace qvn

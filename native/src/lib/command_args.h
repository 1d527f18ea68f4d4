// command_args.h: the argument extractors of the native commands, one per argument type.
//
// A command call carries its arguments as one JSON object keyed in camelCase. `CommandArgs`
// validates the call's body once, on the first extraction, and then takes each member as the
// command asks for it: text, integer (signed 64-bit, written without fraction or exponent),
// boolean, bytes (an array of integers 0 to 255), or optional integer or boolean (absent or null
// mean none).
// Members the command does not ask for are ignored; a key given twice counts with its last value.
// A byte argument may also come as a raw byte member beside the JSON text (the byte channel's
// form); it counts as the last value of its key, and the JSON text must still be an object.
// Every refusal is one text naming the command and the key:
//   invalid args `fileId` for command `offline_pin`: missing required key
// Main thread (it lives for one call).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_bytes.h"

namespace qvn {

class CommandArgs {
 public:
  // `body` is the call's payload; `raw` is true when the page sent raw bytes instead of JSON.
  // `byte_members`, when given, holds raw byte arguments by key; `bytes` moves its value out.
  // Both views and the map must outlive this object.
  CommandArgs(std::string_view command, std::string_view body, bool raw,
              std::map<std::string, std::string>* byte_members = nullptr)
      : command_(command), body_(body), raw_(raw), byte_members_(byte_members) {}

  std::expected<std::string, std::string> text(std::string_view key);
  std::expected<std::int64_t, std::string> integer(std::string_view key);
  std::expected<bool, std::string> boolean(std::string_view key);
  std::expected<std::string, std::string> bytes(std::string_view key);
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key);
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key);

 private:
  // The member's value text; nothing when the key is absent; an error when the payload is not
  // a JSON object.
  std::expected<std::optional<std::string_view>, std::string> find(std::string_view key);
  // The member's JSON text, or the refusal that names it missing.
  std::expected<std::string_view, std::string> required(std::string_view key);
  std::string refusal(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  std::string_view body_;
  bool raw_;
  std::map<std::string, std::string>* byte_members_;
  bool parsed_ = false;
  std::string payload_error_;  // why the payload is no argument object, once parsed
  json::Document document_;
};

// The shared wording of every argument refusal.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace qvn

// json_bytes.h: the JSON reader and writer of the native commands, built for large byte arrays.
//
// File contents cross the bridge as JSON arrays of numbers, one per byte, in both directions: a
// 200 MiB file is about 750 MB of text. The reader therefore never builds a tree: `object_members`
// validates the whole text in one pass (RFC 8259, UTF-8, the same rules as nlohmann's parser) and
// hands back each top-level member as a span of the text; a value is converted only when a
// command asks for it, and a byte array goes straight into one byte string. The writer appends to
// a caller's std::string, so a reply is built in one buffer sized up front and handed on without
// a copy. Pure functions, any thread.
//
//   auto members = json::object_members(R"({"id": 7, "bytes": [1, 2]})");
//   // members->at(1).value == "[1, 2]";  json::to_byte_array(members->at(1).value) == "\x01\x02"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::json {

enum class Kind { string, number, boolean, null, array, object };

// "a string", "a number", "a boolean", "null", "an array", "an object".
std::string_view describe(Kind kind);

struct ParseError {
  std::size_t offset = 0;  // byte offset in the text
  std::string what;
};

struct Member {
  std::string_view key;  // the key's text between its quotes, escapes not yet decoded
  bool key_has_escape = false;
  std::string_view value;  // the value's whole text, validated
};

// Validates `text` as one JSON value with only white space around it (a UTF-8 byte-order mark
// at the start is skipped, as nlohmann does).
std::expected<void, ParseError> validate(std::string_view text);

// The members of `text`, in order, when it is one valid JSON value; `is_object` tells whether it
// is an object (otherwise the list is empty).
struct Document {
  bool is_object = false;
  std::vector<Member> members;
};
std::expected<Document, ParseError> object_members(std::string_view text);

// The kind of a validated value's text.
Kind kind_of(std::string_view value);

// The text of a validated string value (quotes included), escapes decoded to UTF-8.
std::string decode_string(std::string_view token);
// The text of a validated string's content (between the quotes).
std::string decode_string_content(std::string_view content);

// A validated value as a signed 64-bit integer written without fraction or exponent. The error
// says what was found instead ("expected an integer, found a string").
std::expected<std::int64_t, std::string> to_int64(std::string_view value);

// A validated array of integers 0 to 255 as bytes, one per element.
std::expected<std::string, std::string> to_byte_array(std::string_view value);

// ---- writing -----------------------------------------------------------------------------------

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped (\b \f \n
// \r \t, else \u00xx), everything else as it is; ill-formed UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);

// The exact length of `bytes` written as a JSON array of numbers.
std::size_t byte_array_length(std::span<const std::uint8_t> bytes);
// Appends `bytes` as a JSON array of numbers ("[0,255,7]").
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

// Writes a byte array whose content arrives in pieces. Each piece costs at most four bytes of
// text per byte; with that much reserved, the text never moves.
class ByteArrayWriter {
 public:
  explicit ByteArrayWriter(std::string& out) : out_(out) { out_.push_back('['); }
  void append(std::span<const std::uint8_t> bytes);
  void finish() { out_.push_back(']'); }
  // Capacity that `n` bytes in any number of pieces never outgrow: four bytes of text per byte,
  // the brackets, and the few spare bytes a piece writes past its end before trimming.
  static std::size_t max_length(std::uint64_t n) { return static_cast<std::size_t>(4 * n + 8); }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes one object's members in the order they are given: {"k":v,...}.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter& str(std::string_view key, std::string_view value);
  ObjectWriter& num(std::string_view key, std::int64_t value);
  ObjectWriter& unum(std::string_view key, std::uint64_t value);
  ObjectWriter& boolean(std::string_view key, bool value);
  void close() { out_.push_back('}'); }

 private:
  void key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

}  // namespace qvn::json

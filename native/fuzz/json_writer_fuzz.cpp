// The reply writer on any bytes: strings come back as their text (ill-formed UTF-8 replaced),
// byte arrays come back byte for byte through the argument reader, in one piece or many.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "base/text.h"
#include "lib/json_bytes.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  qvn::json::append_string(out, text);
  auto parsed = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  check(parsed.is_string());
  check(parsed.get<std::string>() == qvn::base::lossy_utf8(text));
  check(qvn::json::validate(out).has_value());

  std::span<const std::uint8_t> bytes(data, size);
  std::string array;
  qvn::json::append_byte_array(array, bytes);
  check(array.size() == qvn::json::byte_array_length(bytes));
  auto back = qvn::json::to_byte_array(array);
  check(back.has_value() && back->size() == size &&
        std::equal(back->begin(), back->end(), reinterpret_cast<const char*>(data)));

  // In pieces of the first byte's size, into a buffer reserved for the worst case.
  std::string pieces;
  pieces.reserve(qvn::json::ByteArrayWriter::max_length(size));
  const char* buffer = pieces.data();
  qvn::json::ByteArrayWriter writer(pieces);
  std::size_t step = size ? data[0] % 17 + 1 : 1;
  for (std::size_t at = 0; at < size; at += step)
    writer.append(bytes.subspan(at, std::min(step, size - at)));
  writer.finish();
  check(pieces == array);
  check(pieces.data() == buffer);
  return 0;
}

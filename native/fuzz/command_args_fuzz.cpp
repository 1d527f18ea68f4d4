// Argument extraction against nlohmann's parser: any body the page could send must be accepted or
// refused exactly as a parsed JSON object would be, and every accepted value must be the same.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/command_args.h"
#include "lib/json_bytes.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// nlohmann's view of the extractors' rules.
bool is_int64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() &&
         v.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool is_byte_array(const nlohmann::json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!is_int64(e)) return false;
    auto n = e.get<std::int64_t>();
    if (n < 0 || n > 255) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  bool ours = qvn::json::validate(body).has_value();
  // A raw NUL is never valid JSON (inside a string it must be escaped), but nlohmann reads it as
  // the end of the input and accepts what came before. Such bodies must be refused here.
  bool has_nul = body.find('\0') != std::string_view::npos;
  bool reference = !has_nul && nlohmann::json::accept(body);
  check(ours == reference);
  check(qvn::json::object_members(body).has_value() == reference);

  qvn::CommandArgs args("offline_pin", body, /*raw=*/false);
  auto text = args.text("fileId");
  auto integer = args.integer("id");
  auto boolean = args.boolean("enabled");
  auto bytes = args.bytes("bytes");
  auto optional = args.optional_integer("limit");

  qvn::CommandArgs raw("offline_pin", body, /*raw=*/true);
  check(!raw.text("fileId") && !raw.bytes("bytes") && !raw.optional_integer("limit"));

  nlohmann::json value;
  if (body.empty()) {
    value = nlohmann::json::object();  // no body: no arguments
  } else if (reference) {
    value = nlohmann::json::parse(body);
  } else {
    check(!text && !integer && !boolean && !bytes && !optional);
    return 0;
  }
  if (!value.is_object()) {
    check(!text && !integer && !boolean && !bytes && !optional);
    return 0;
  }

  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const auto* t = member("fileId");
  check(text.has_value() == (t && t->is_string()));
  if (text) check(*text == t->get<std::string>());

  const auto* i = member("id");
  check(integer.has_value() == (i && is_int64(*i)));
  if (integer) check(*integer == i->get<std::int64_t>());

  const auto* b = member("enabled");
  check(boolean.has_value() == (b && b->is_boolean()));
  if (boolean) check(*boolean == b->get<bool>());

  const auto* a = member("bytes");
  check(bytes.has_value() == (a && is_byte_array(*a)));
  if (bytes) {
    check(bytes->size() == a->size());
    for (std::size_t k = 0; k < bytes->size(); ++k) {
      check(static_cast<unsigned char>((*bytes)[k]) == (*a)[k].get<std::int64_t>());
    }
  }

  const auto* l = member("limit");
  bool limit_ok = !l || l->is_null() || is_int64(*l);
  check(optional.has_value() == limit_ok);
  if (optional && *optional) check(**optional == l->get<std::int64_t>());
  if (optional && !*optional) check(!l || l->is_null());
  return 0;
}

/*
 * Reads typed values out of a plugin command's JSON and answers either the value or an error text
 * that names the route. A handler calls `object_args` first and passes the object on to the
 * readers of single arguments, which word their faults through `arg_error`. Values are not
 * coerced: a number sent as a text is refused.
 */
#include "plugins/common/args.h"

namespace qvn::plugins {

std::string arg_error(std::string_view route, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(route) +
         "`: expected " + std::string(expected);
}

std::expected<Json, std::string> object_args(const shell::Request& request,
                                             std::string_view route) {
  // Refused before `json_args` is called, since a raw body is not meant to be read as JSON.
  if (request.raw) {
    return std::unexpected("command `" + std::string(route) + "` takes JSON arguments, not bytes");
  }
  Json args = request.json_args();
  if (!args.is_object()) {
    return std::unexpected("invalid args for command `" + std::string(route) +
                           "`: expected a JSON object");
  }
  return args;
}

std::expected<shell::ResourceTable::Rid, std::string> rid_arg(const Json& args,
                                                              std::string_view route) {
  auto it = args.find("rid");
  // The type is tested before the value is read, and the range on 64 bits, so 4294967296 is
  // refused here and never reaches the conversion to `Rid`.
  if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
    return std::unexpected(arg_error(route, "rid", "a resource number"));
  }
  return it->get<shell::ResourceTable::Rid>();
}

std::expected<std::string, std::string> string_arg(const Json& args, std::string_view key,
                                                   std::string_view route) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::unexpected(arg_error(route, key, "a text"));
  return it->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Json& args, std::string_view key, bool fallback,
                                          std::string_view route) {
  auto it = args.find(key);
  // Null counts as absent, so the page may pass on an option it has not set.
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return std::unexpected(arg_error(route, key, "a boolean"));
  return it->get<bool>();
}

std::expected<std::string, std::string> bytes_arg(const Json& value, std::string_view key,
                                                  std::string_view route) {
  if (!value.is_array()) return std::unexpected(arg_error(route, key, "a list of byte values"));
  std::string bytes;
  bytes.reserve(value.size());
  for (const Json& b : value) {
    // A negative number or a fraction is not held as unsigned, so -1 and 1.5 fail the first test
    // and 256 the second. One bad element refuses the whole list.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
      return std::unexpected(arg_error(route, key, "a list of byte values (0 to 255)"));
    }
    bytes.push_back(static_cast<char>(b.get<std::uint8_t>()));
  }
  return bytes;
}

}  // namespace qvn::plugins

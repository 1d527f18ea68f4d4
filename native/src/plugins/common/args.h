// args.h: reading a plugin command's JSON arguments, with one wording for every argument fault.
//
// The texts name the argument and the route ("invalid args `rid` for command
// `plugin:http|fetch_send`: expected a number"), as the shell's own core plugins word them.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.h"
#include "shell/resources.h"

namespace qvn::plugins {

using shell::Json;

std::string arg_error(std::string_view route, std::string_view key, std::string_view expected);

// The object of a call's JSON arguments, or the error naming the route.
std::expected<Json, std::string> object_args(const shell::Request& request, std::string_view route);

// A required resource number ("rid").
std::expected<shell::ResourceTable::Rid, std::string> rid_arg(const Json& args,
                                                              std::string_view route);

// A required text.
std::expected<std::string, std::string> string_arg(const Json& args, std::string_view key,
                                                   std::string_view route);

// An optional boolean: absent or null gives `fallback`; another type is an error.
std::expected<bool, std::string> bool_arg(const Json& args, std::string_view key, bool fallback,
                                          std::string_view route);

// A list of byte values (numbers 0 to 255) as bytes.
std::expected<std::string, std::string> bytes_arg(const Json& value, std::string_view key,
                                                  std::string_view route);

}  // namespace qvn::plugins

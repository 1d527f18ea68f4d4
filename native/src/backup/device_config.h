// device_config.h: the device identity file, backup-config.json.
//
// A generated identifier and a device name, plus two stored fields nothing acts on. The file is
// made on first use (not at start-up) and replaced by a new identity whenever it cannot be read.
// Writes go through a temporary file renamed over the old one, so a failed write leaves the old
// identity in place. Only backup_device_info and backup_set_device_name use it, one at a time on
// the main thread; the file has no lock of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvn::backup {

struct Config {
  std::string device_id;  // version-4 UUID, 36 lower-case characters
  std::string device_name;
  bool paused = false;            // stored and reported; nothing sets it
  std::string last_heartbeat_at;  // stored and kept; nothing sets or reads it
};

// The stored identity, or a new one that has just been saved. Fails only when saving the new
// identity fails, with that failure's text; the next call then makes another one.
std::expected<Config, std::string> load_or_init_config(const std::filesystem::path& config_path);

// Fails with "serialise config: {}", "mkdir config parent: {}" or "write config: {}".
std::expected<void, std::string> save_config(const std::filesystem::path& config_path,
                                             const Config& config);

// The file's text as a `Config`, or nothing when it is unreadable: not one JSON object with only
// white space after it, `device_id` or `device_name` missing, one of the four members given twice
// or of the wrong type (a null included). Other members are ignored.
std::optional<Config> parse_config(std::string_view text);

// The pretty form: the four members in order, one per line, indented by two blanks, no newline
// after the closing brace. Fails with the writer's text.
std::expected<std::string, std::string> serialise_config(const Config& config);

// A fresh identity: a new UUID, the default name, false and "".
Config new_identity();
// A random version-4 UUID (RFC 4122 variant) from the OS's cryptographic generator.
std::string new_device_id();
// The name of a new identity names the system the client runs on: "Linux — " and the host
// name, or "unknown" when the host name is empty or not valid UTF-8.
std::string device_name_for_host(std::string_view host);
// device_name_for_host of this machine's host name.
std::string default_device_name();

}  // namespace qvn::backup

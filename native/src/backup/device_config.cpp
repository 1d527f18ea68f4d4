/*
 * Keeps the device's identity as a small JSON record. Loading reads the whole text and parses it
 * strictly; when either step yields nothing, a fresh identity is generated, saved and only then
 * returned. Saving builds the text before it touches the disk, so a value that JSON cannot carry
 * leaves the folder and the file as they were. The functions hold no state between calls: the file
 * is the only memory.
 */
#include "backup/device_config.h"

#include <openssl/rand.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/text.h"

namespace qvn::backup {

namespace {

// The names whose repetition parse_config rejects. They must match the names it looks up and
// serialise_config writes; a member missing here could be given twice unnoticed.
constexpr std::array<std::string_view, 4> kMembers = {"device_id", "device_name", "paused",
                                                      "last_heartbeat_at"};

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
  // OpenSSL's generator could not seed itself: ask the kernel directly, which blocks only until
  // its own pool is ready.
  std::size_t got = 0;
  // One call may deliver fewer bytes than asked, or fail when a signal interrupts it, so only
  // positive results advance the position and the loop runs until all `n` bytes are filled.
  while (got < n) {
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::string new_device_id() {
  std::uint8_t b[16];
  random_bytes(b, sizeof b);
  // The high four bits become 4 and the low four stay random: 0xA7 turns into 0x47.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so 0xFF turns into 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = base::to_hex(b);
  // The 16 bytes give 32 hex digits, cut as 8-4-4-4-12; with four dashes that makes 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string device_name_for_host(std::string_view host) {
  // The name ends up in JSON, whose writer throws on ill-formed UTF-8, so such a host name is
  // replaced here.
  const bool usable = !host.empty() && base::is_valid_utf8(host);
  return "Linux \u2014 " + std::string(usable ? host : "unknown");
}

std::string default_device_name() {
  // The zero fill and the size passed as one less keep a terminating zero even when the host name
  // is cut short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return device_name_for_host(host);
}

Config new_identity() { return Config{new_device_id(), default_device_name(), false, ""}; }

std::optional<Config> parse_config(std::string_view text) {
  using nlohmann::json;
  bool duplicate = false;
  std::set<std::string> seen;
  // The parsed object keeps a single value per key, so repeats can be seen only while parsing.
  // Depth 1 is the outermost object: in {"x":{"paused":true},"paused":false} the inner "paused"
  // does not count as a repeat.
  json::parser_callback_t track = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (std::string_view member : kMembers) {
        if (key == member && !seen.insert(key).second) duplicate = true;
      }
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), track, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value.
  if (value.is_discarded() || duplicate || !value.is_object()) return std::nullopt;

  Config config;
  auto id = value.find("device_id");
  auto name = value.find("device_name");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  if (name == value.end() || !name->is_string()) return std::nullopt;
  config.device_id = id->get<std::string>();
  config.device_name = name->get<std::string>();
  // The last two members may be absent and then keep the defaults of `Config`; present with
  // another type, they reject the whole text.
  if (auto paused = value.find("paused"); paused != value.end()) {
    if (!paused->is_boolean()) return std::nullopt;
    config.paused = paused->get<bool>();
  }
  if (auto beat = value.find("last_heartbeat_at"); beat != value.end()) {
    if (!beat->is_string()) return std::nullopt;
    config.last_heartbeat_at = beat->get<std::string>();
  }
  return config;
}

std::expected<std::string, std::string> serialise_config(const Config& config) {
  // The ordered type keeps insertion order; the plain one would sort the members by name.
  nlohmann::ordered_json value;
  value["device_id"] = config.device_id;
  value["device_name"] = config.device_name;
  value["paused"] = config.paused;
  value["last_heartbeat_at"] = config.last_heartbeat_at;
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("serialise config: ") + e.what());
  }
}

std::expected<void, std::string> save_config(const std::filesystem::path& config_path,
                                             const Config& config) {
  auto text = serialise_config(config);
  if (!text) return std::unexpected(text.error());
  std::filesystem::path folder = config_path.parent_path();
  // A bare file name has an empty parent, which cannot be created and needs no creating.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("mkdir config parent: " + ec.message());
  }
  std::string prefix = "." + config_path.filename().string() + ".tmp-";
  // Its user's alone, like the folder it is in.
  if (auto w = base::replace_file(config_path, *text, prefix, 0600); !w) {
    return std::unexpected("write config: " + w.error().message());
  }
  return {};
}

std::expected<Config, std::string> load_or_init_config(const std::filesystem::path& config_path) {
  if (auto text = read_file(config_path)) {
    if (auto config = parse_config(*text)) return *config;
  }
  Config fresh = new_identity();
  // An identity that was not stored must not be handed out: the next call would produce a
  // different one.
  if (auto saved = save_config(config_path, fresh); !saved) return std::unexpected(saved.error());
  return fresh;
}

}  // namespace qvn::backup

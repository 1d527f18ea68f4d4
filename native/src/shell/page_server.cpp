/*
 * Turns a request path into a complete answer: status, content type, body and headers. `serve` has
 * `resolve` decode the path and pick an asset key, fetches that asset and names its type from the
 * key or, failing that, the content. HTML then takes one more step, in which a single nonce goes
 * into both the page and its policy header. Nothing in the server changes between requests, as its
 * methods are const and each draws what it needs anew.
 */
#include "shell/page_server.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <expected>
#include <utility>

#include "base/text.h"

namespace qvn::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A dot before the last slash belongs to a folder, so "/v1.2/readme" has no extension, while
// "/a.tar.gz" gives "gz".
std::string_view extension_of(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Judges by the first 512 bytes. The loop variable is unsigned so that UTF-8 bytes of 0x80 and up
// pass instead of comparing as negative. Empty content counts as text.
bool looks_like_text(std::string_view content) {
  auto sample = content.substr(0, 512);
  for (unsigned char c : sample) {
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')) return false;
  }
  return true;
}

}  // namespace

std::string random_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), bytes.size()) != 1) {
    // Without a working random source a nonce would be guessable; refuse to serve pages at all.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: 0xa7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end is refused, "%41" just fits.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = base::hex_value(text[i + 1]);
    int lo = base::hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string content_type_for(std::string_view key, std::string_view content) {
  static const std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"avif", "image/avif"},      {"pdf", "application/pdf"},   {"txt", "text/plain"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},         {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
      {"webm", "video/webm"},      {"xml", "application/xml"},   {"lottie", "application/zip"},
      {"zip", "application/zip"},
  };
  const std::string ext = lower(extension_of(key));
  for (const auto& [e, type] : kByExtension) {
    if (ext == e) return std::string(type);
  }
  // Reached only for an unlisted or absent extension. The wasm entry states its length because its
  // leading zero byte would otherwise end the literal and leave an empty prefix, which matches
  // everything.
  static const std::pair<std::string_view, std::string_view> kByMagic[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF8", "image/gif"},
      {"%PDF-", "application/pdf"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {"<!DOCTYPE html", "text/html"},
      {"<!doctype html", "text/html"},
      {"<svg", "image/svg+xml"},
  };
  for (const auto& [magic, type] : kByMagic) {
    if (content.substr(0, magic.size()) == magic) return std::string(type);
  }
  // Bytes 4 to 7 hold the RIFF length, so they are skipped. The size check comes first because
  // `substr` throws when its start lies past the end.
  if (content.size() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return looks_like_text(content) ? "text/plain" : "application/octet-stream";
}

std::string policy_with_scripts(std::string_view policy, std::string_view nonce,
                                const std::vector<std::string_view>& hashes) {
  std::string extra = "'nonce-" + std::string(nonce) + "'";
  // Hashes go in verbatim, so they must arrive already quoted as policy sources.
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  std::string out(policy);
  // script-src is a directive of its own; insert the sources just before its terminating ";".
  const std::string_view directive = "script-src";
  std::size_t pos = 0;
  while ((pos = out.find(directive, pos)) != std::string::npos) {
    // Both ends are checked so that a longer name such as "script-src-elem" is passed over.
    bool starts = pos == 0 || out[pos - 1] == ' ' || out[pos - 1] == ';';
    bool whole = pos + directive.size() < out.size() && out[pos + directive.size()] == ' ';
    if (starts && whole) break;
    pos += directive.size();
  }
  if (pos == std::string::npos) {
    if (!out.empty() && !ends_with(out, ";")) out += ";";
    return out + " script-src " + extra + ";";
  }
  std::size_t end = out.find(';', pos);
  if (end == std::string::npos) end = out.size();
  // "script-src 'self'; img-src *" becomes "script-src 'self' 'nonce-N'; img-src *".
  out.insert(end, " " + extra);
  return out;
}

// Keeps only a reference to `assets`, which must outlive the server.
PageServer::PageServer(const AssetTable& assets, std::string policy,
                       std::function<std::string()> nonce)
    : assets_(assets), policy_(std::move(policy)), nonce_(std::move(nonce)) {}

std::expected<std::string, std::string> PageServer::resolve(std::string_view uri_path) const {
  auto decoded = percent_decode(uri_path);
  if (!decoded) return std::unexpected("malformed percent-escape in path " + std::string(uri_path));
  std::string path = std::move(*decoded);
  if (ends_with(path, "/")) path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // First hit wins: "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  // An unknown path therefore gets the start page, and the error below needs a table without one.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = "/" + candidate;
    if (assets_.find(key)) return key;
  }
  return std::unexpected("asset not found: " + path);
}

PageResponse PageServer::serve(std::string_view uri_path) const {
  auto key = resolve(uri_path);
  if (!key) {
    // Relies on the wording of the error text in `resolve`; change the two together.
    bool malformed = key.error().starts_with("malformed");
    return {malformed ? 400 : 404, "text/plain", key.error(), {}};
  }
  auto body = assets_.get(*key);
  if (!body) return {404, "text/plain", "asset not found: " + *key, {}};

  // Braced initializers run left to right, so the type is read from the body before the body is
  // moved out.
  PageResponse response{200, content_type_for(*key, *body), std::move(*body), {}};
  if (response.content_type == "text/html") {
    // Drawn once per answer: the browser runs a nonced script only if page and header agree.
    const std::string nonce = nonce_();
    base::replace_all(response.body, kScriptNoncePlaceholder, nonce);
    response.headers["Content-Security-Policy"] =
        policy_with_scripts(policy_, nonce, assets_.script_hashes(*key));
  }
  return response;
}

}  // namespace qvn::shell

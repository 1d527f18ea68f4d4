// qvn_embed: turns a web build output folder into the shell's embedded asset table.
//
//   qvn_embed <dist-dir> <namespace> <function> <out-dir>
//
// Every regular file below <dist-dir> becomes an entry keyed "/" + its relative path ("/" as the
// separator), stored as a Brotli stream. The tool writes
//   <out-dir>/assets.S    the streams, pulled into .rodata with .incbin (one symbol per stream),
//   <out-dir>/assets.cpp  the `qvn::shell::AssetTableData` over them, the slot layout, the script
//                         hashes, and `const qvn::shell::AssetTable& <namespace>::<function>()`.
// The streams live in <out-dir>/blobs-q11-w24/, named by the SHA-256 of the file they hold: a
// rebuild compresses only files it has not seen (quality 11 is slow), identical files share one
// stream, and the .S text changes whenever a stream does, so the assembler reruns.
// A missing or empty <dist-dir> gives an empty table, so the native build works before the web
// build has run. Output is deterministic: files are taken in key order and nothing depends on
// time or on the directory walk's order.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/asset_hash.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
// The largest window a standard decoder accepts; BrotliDecoderDecompress cannot read the
// large-window extension.
constexpr int kWindowBits = BROTLI_MAX_WINDOW_BITS;
constexpr std::string_view kBlobDir = "blobs-q11-w24";

struct Asset {
  std::string key;
  fs::path path;
  std::string bytes;
  std::string sha256;      // raw digest
  std::string blob;        // Brotli stream
  std::size_t symbol = 0;  // index of the stream's symbol in the .S file
};

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

// Writes only when the content differs, so an unchanged table does not rebuild its library.
std::expected<void, std::string> write_if_changed(const fs::path& path, std::string_view text) {
  if (auto old = read_file(path); old && *old == text) return {};
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return std::unexpected("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return std::unexpected("cannot write " + path.string() + ": " + ec.message());
  return {};
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// "'sha256-" + standard Base64 with padding + "'", as a policy's source list takes it.
std::string csp_hash(std::string_view bytes) {
  const std::string digest = sha256(bytes);
  std::string base64(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::expected<std::string, std::string> compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

bool decodes_to(std::string_view blob, std::string_view expected) {
  std::string out(expected.size(), '\0');
  std::size_t size = out.size();
  return BrotliDecoderDecompress(blob.size(), reinterpret_cast<const std::uint8_t*>(blob.data()),
                                 &size, reinterpret_cast<std::uint8_t*>(out.data())) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         size == expected.size() && out == expected;
}

// The Brotli stream of every asset: taken from the cache when a stored stream still decodes to
// the file, otherwise compressed (in parallel: one file at quality 11 can take seconds) and
// stored for the next run.
std::expected<void, std::string> compress_all(std::vector<Asset>& assets, const fs::path& dir) {
  std::vector<Asset*> todo;
  for (Asset& asset : assets) {
    const fs::path cached = dir / (hex(asset.sha256) + ".br");
    if (auto blob = read_file(cached); blob && decodes_to(*blob, asset.bytes)) {
      asset.blob = std::move(*blob);
    } else {
      todo.push_back(&asset);
    }
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::string> errors(todo.size());
  {
    const unsigned workers = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1,
                                                  static_cast<unsigned>(todo.size() + 1));
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < workers; ++i) {
      pool.emplace_back([&] {
        for (std::size_t at = next++; at < todo.size(); at = next++) {
          auto blob = compress(todo[at]->bytes);
          if (blob) {
            todo[at]->blob = std::move(*blob);
          } else {
            errors[at] = todo[at]->key + ": " + blob.error();
          }
        }
      });
    }
  }
  for (std::size_t i = 0; i < todo.size(); ++i) {
    if (!errors[i].empty()) return std::unexpected(errors[i]);
    const fs::path cached = dir / (hex(todo[i]->sha256) + ".br");
    if (auto written = write_if_changed(cached, todo[i]->blob); !written) return written;
  }
  return {};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

// True when `text[at..]` opens the tag `name` ("<script" or "</script" followed by a space, "/"
// or ">"), letter case ignored.
bool tag_at(std::string_view text, std::size_t at, std::string_view name) {
  if (!iequals_at(text, at, name)) return false;
  const std::size_t end = at + name.size();
  return end == text.size() || is_space(text[end]) || text[end] == '/' || text[end] == '>';
}

// The text of every <script> element without a src attribute, exactly as it stands between its
// start and end tags: what the page's policy must admit by hash. Scripts inside comments never
// run and are left out.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos).starts_with("<!--")) {
      const std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (!tag_at(html, pos, "<script")) {
      ++pos;
      continue;
    }
    // Attributes of the start tag; quoted values may hold ">" and "src".
    std::size_t at = pos + 7;
    bool has_src = false;
    while (at < html.size() && html[at] != '>') {
      if (is_space(html[at]) || html[at] == '/') {
        ++at;
        continue;
      }
      const std::size_t name_start = at;
      while (at < html.size() && !is_space(html[at]) && html[at] != '/' && html[at] != '>' &&
             html[at] != '=') {
        ++at;
      }
      if (at - name_start == 3 && iequals_at(html, name_start, "src")) has_src = true;
      while (at < html.size() && is_space(html[at])) ++at;
      if (at < html.size() && html[at] == '=') {
        ++at;
        while (at < html.size() && is_space(html[at])) ++at;
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
          const std::size_t close = html.find(html[at], at + 1);
          at = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
        }
      }
    }
    if (at >= html.size()) break;  // the start tag never closes: no element
    const std::size_t body = at + 1;
    std::size_t end = body;
    while ((end = html.find('<', end)) != std::string_view::npos &&
           !tag_at(html, end, "</script")) {
      ++end;
    }
    if (end == std::string_view::npos) end = html.size();  // runs to the end of the document
    if (!has_src) scripts.push_back(html.substr(body, end - body));
    pos = end;
  }
  return scripts;
}

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool is_namespace(std::string_view name) {
  for (;;) {
    const std::size_t sep = name.find("::");
    if (!is_identifier(name.substr(0, sep))) return false;
    if (sep == std::string_view::npos) return true;
    name.remove_prefix(sep + 2);
  }
}

// A C++ string literal of any bytes; octal escapes take at most three digits, so the next
// character can never extend one.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"sv";
}

std::string asm_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::expected<std::vector<Asset>, std::string> collect(const fs::path& dist) {
  std::vector<Asset> assets;
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    std::fprintf(stderr, "qvn_embed: warning: %s is not a folder; the asset table is empty\n",
                 dist.string().c_str());
    return assets;
  }
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    Asset asset;
    asset.path = it->path();
    asset.key = "/" + asset.path.lexically_relative(dist).generic_string();
    assets.push_back(std::move(asset));
  }
  if (ec) return std::unexpected("cannot walk " + dist.string() + ": " + ec.message());
  std::ranges::sort(assets, {}, &Asset::key);
  for (Asset& asset : assets) {
    auto bytes = read_file(asset.path);
    if (!bytes) return std::unexpected(bytes.error());
    asset.bytes = std::move(*bytes);
    asset.sha256 = sha256(asset.bytes);
  }
  return assets;
}

std::string assembly(const std::vector<Asset>& assets, std::string_view prefix,
                     const fs::path& blob_dir) {
  std::ostringstream out;
  out << "/* Generated by qvn_embed: the Brotli streams of the embedded assets. Do not edit. */\n";
  std::set<std::size_t> emitted;
  for (const Asset& asset : assets) {
    if (!emitted.insert(asset.symbol).second) continue;
    const std::string symbol = std::string(prefix) + std::to_string(asset.symbol);
    out << "\t.section .rodata\n"
        << "\t.balign 16\n"
        << "\t.globl " << symbol << "\n"
        << "\t.hidden " << symbol << "\n"
        << "\t.type " << symbol << ", @object\n"
        << symbol << ":\n"
        << "\t.incbin " << asm_string((blob_dir / (hex(asset.sha256) + ".br")).string()) << "\n"
        << "\t.size " << symbol << ", . - " << symbol << "\n";
  }
  out << "\t.section .note.GNU-stack,\"\",@progbits\n";
  return out.str();
}

std::string table_source(const std::vector<Asset>& assets, std::string_view ns,
                         std::string_view function, std::string_view prefix) {
  // Slots: a power of two at least twice the entry count, linear probing, entries in key order.
  const std::size_t slot_count = std::bit_ceil(std::max<std::size_t>(1, 2 * assets.size()));
  std::vector<std::int32_t> slots(slot_count, -1);
  for (std::size_t i = 0; i < assets.size(); ++i) {
    std::size_t slot = qvn::shell::internal::asset_key_hash(assets[i].key) & (slot_count - 1);
    while (slots[slot] >= 0) slot = (slot + 1) & (slot_count - 1);
    slots[slot] = static_cast<std::int32_t>(i);
  }

  std::ostringstream out;
  out << "// Generated by qvn_embed: the embedded asset table (" << assets.size()
      << " files). Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "#include \"shell/assets.h\"\n\n"
      << "using namespace std::string_view_literals;\n\n";
  std::set<std::size_t> declared;
  for (const Asset& asset : assets) {
    if (declared.insert(asset.symbol).second) {
      out << "extern \"C\" const std::uint8_t " << prefix << asset.symbol << "[];\n";
    }
  }
  out << "\nnamespace " << ns << " {\nnamespace {\n\n";

  std::string entries = "{}", script_hashes = "{}", page_hashes = "{}";
  if (!assets.empty()) {
    out << "constexpr qvn::shell::EmbeddedAsset kEntries[] = {\n";
    for (const Asset& asset : assets) {
      out << "    {" << cpp_literal(asset.key) << ", " << prefix << asset.symbol << ", "
          << asset.blob.size() << "u, " << asset.bytes.size() << "u},\n";
    }
    out << "};\n\n";
    entries = "kEntries";
  }
  out << "constexpr std::int32_t kSlots[] = {";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ",";
  }
  out << "\n};\n\n";

  std::vector<std::string> scripts;
  for (const Asset& asset : assets) {
    if (asset.key.ends_with(".js") || asset.key.ends_with(".mjs")) {
      scripts.push_back(csp_hash(asset.bytes));
    }
  }
  if (!scripts.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : scripts) out << "    " << cpp_literal(hash) << ",\n";
    out << "};\n\n";
    script_hashes = "kScriptHashes";
  }

  std::vector<std::pair<std::string, std::string>> pages;  // key, span expression
  for (const Asset& asset : assets) {
    if (!asset.key.ends_with(".html")) continue;
    const auto inline_hashes = inline_scripts(asset.bytes);
    std::string span = "{}";
    if (!inline_hashes.empty()) {
      span = "kPage" + std::to_string(pages.size());
      out << "constexpr std::string_view " << span << "[] = {\n";
      for (std::string_view script : inline_hashes) {
        out << "    " << cpp_literal(csp_hash(script)) << ",\n";
      }
      out << "};\n";
    }
    pages.emplace_back(asset.key, span);
  }
  if (!pages.empty()) {
    out << "constexpr qvn::shell::PageScriptHashes kPageHashes[] = {\n";
    for (const auto& [key, span] : pages) {
      out << "    {" << cpp_literal(key) << ", " << span << "},\n";
    }
    out << "};\n\n";
    page_hashes = "kPageHashes";
  }

  out << "constinit const qvn::shell::AssetTable kTable{qvn::shell::AssetTableData{\n"
      << "    .entries = " << entries << ",\n"
      << "    .slots = kSlots,\n"
      << "    .script_hashes = " << script_hashes << ",\n"
      << "    .page_hashes = " << page_hashes << ",\n"
      << "}};\n\n"
      << "}  // namespace\n\n"
      << "const qvn::shell::AssetTable& " << function << "() { return kTable; }\n\n"
      << "}  // namespace " << ns << "\n";
  return out.str();
}

// Streams of files that left the web build would otherwise pile up in the cache.
void remove_stale_blobs(const fs::path& dir, const std::vector<Asset>& assets) {
  std::set<std::string> used;
  for (const Asset& asset : assets) used.insert(hex(asset.sha256) + ".br");
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!used.contains(entry.path().filename().string())) stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) fs::remove(path, ec);
}

std::expected<void, std::string> run(const fs::path& dist, std::string_view ns,
                                     std::string_view function, const fs::path& out_dir) {
  if (!is_namespace(ns)) return std::unexpected("not a C++ namespace: " + std::string(ns));
  if (!is_identifier(function)) {
    return std::unexpected("not a C++ function name: " + std::string(function));
  }
  auto assets = collect(dist);
  if (!assets) return std::unexpected(assets.error());
  if (assets->size() > (1u << 30)) return std::unexpected(std::string("too many files"));

  const fs::path blob_dir = fs::absolute(out_dir) / kBlobDir;
  std::error_code ec;
  fs::create_directories(blob_dir, ec);
  if (ec) return std::unexpected("cannot create " + blob_dir.string() + ": " + ec.message());
  if (auto done = compress_all(*assets, blob_dir); !done) return done;

  std::map<std::string, std::size_t> symbols;  // digest -> symbol index, shared by equal files
  for (Asset& asset : *assets) {
    asset.symbol = symbols.try_emplace(asset.sha256, symbols.size()).first->second;
  }
  std::string prefix = "qvn_asset_" + std::string(ns) + "_" + std::string(function) + "_";
  std::ranges::replace(prefix, ':', '_');

  if (auto w = write_if_changed(out_dir / "assets.S", assembly(*assets, prefix, blob_dir)); !w) {
    return w;
  }
  if (auto w =
          write_if_changed(out_dir / "assets.cpp", table_source(*assets, ns, function, prefix));
      !w) {
    return w;
  }
  remove_stale_blobs(blob_dir, *assets);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: qvn_embed <dist-dir> <namespace> <function> <out-dir>\n");
    return 2;
  }
  if (auto done = run(argv[1], argv[2], argv[3], argv[4]); !done) {
    std::fprintf(stderr, "qvn_embed: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}

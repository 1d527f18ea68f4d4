/*
 * Turns the passkey options a page passes into checked CreationOptions or RequestOptions, and the
 * results back into JSON for the page. parse_creation and parse_request follow one course: unwrap
 * publicKey, decode the challenge, let relying_party settle the id against the page's origin, then
 * read lists and preferences, stopping at the first Failure. client_data_json, sha256 and the Cbor
 * writer produce the byte strings a ceremony works on. Binary values are held as raw bytes in
 * std::string and become base64url only at the JSON edge. The one piece of shared state is the
 * public-suffix list, loaded on first use.
 */
#include "plugins/webauthn/ceremony.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace qvn::plugins::webauthn {

namespace {

// The index is the 6-bit value. from_base64url computes the same positions by hand (a at 26, 0 at
// 52, - at 62, _ at 63), so the two must change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Failure type_error(std::string message) { return Failure{kTypeError, std::move(message)}; }

// ASCII names are what this is for. The cast to unsigned char is needed because tolower is
// undefined for negative values, which bytes above 127 are where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// inet_pton does not take the brackets a URL puts around an IPv6 address, so "[::1]" is tested as
// "::1". The buffer has 16 bytes to fit IPv6; its contents are not used.
bool is_ip_address(const std::string& host) {
  unsigned char address[16];
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), address) == 1 ||
         inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

// The public-suffix list: Debian's file when it is newer than the library's built-in copy. Read
// once; the context is never written afterwards, so every thread may use it.
const psl_ctx_t* public_suffixes() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

// Whether `domain` is a public suffix ("com", "co.uk", "github.io"), under which anyone may hold
// a name. A label the list does not know ("test", "localhost") counts as one too.
bool is_public_suffix(const std::string& domain) {
  // With no list at all, every domain counts as a public suffix. relying_party then accepts only
  // an id equal to the host, the strict side to err on.
  const psl_ctx_t* list = public_suffixes();
  return !list || psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY) != 0;
}

// Accepts both {publicKey: {...}} and the bare inner object. The result refers into the argument,
// which must outlive it.
const Json& public_key_of(const Json& options) {
  auto it = options.find("publicKey");
  return it != options.end() && it->is_object() ? *it : options;
}

// Reads a required member and returns its decoded bytes. Missing, non-string and undecodable
// values become type errors that name the member by `where` and `key`. Empty text decodes to empty
// bytes without an error, so callers that need content check for it themselves.
std::expected<std::string, Failure> binary_member(const Json& object, const char* key,
                                                  const char* where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::unexpected(type_error(std::string(where) + "." + key + " must be base64url text"));
  }
  auto bytes = from_base64url(it->get_ref<const std::string&>());
  if (!bytes)
    return std::unexpected(type_error(std::string(where) + "." + key + ": " + bytes.error()));
  return *bytes;
}

// A member of the wrong type is treated like a missing one and gives the fallback, not an error.
std::string text_member(const Json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Milliseconds: 60000 when absent or not a number, otherwise held between 15000 and 600000. A page
// asking for 5000 gets 15000.
int timeout_of(const Json& options) {
  auto it = options.find("timeout");
  if (it == options.end() || !it->is_number()) return 60'000;
  // The ranges browsers clamp to: long enough to find a key, short enough not to hang a page.
  return std::clamp(static_cast<int>(it->get<double>()), 15'000, 600'000);
}

// Collects the decoded ids of a credential list. A missing or null list is empty, which is no
// error, but one malformed entry fails the whole list.
std::expected<std::vector<std::string>, Failure> descriptor_ids(const Json& options,
                                                                const char* key) {
  std::vector<std::string> ids;
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return ids;
  if (!it->is_array()) return std::unexpected(type_error(std::string(key) + " must be a list"));
  for (const Json& d : *it) {
    if (!d.is_object())
      return std::unexpected(type_error(std::string(key) + " holds a non-object"));
    // An entry without a type passes as "public-key"; one that names another type is skipped
    // before its id is looked at.
    if (text_member(d, "type", "public-key") != "public-key") continue;
    auto id = binary_member(d, "id", key);
    if (!id) return std::unexpected(id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Values other than the three known ones become "preferred", so later code meets only those three.
std::string verification_of(const Json& selection) {
  std::string uv = text_member(selection, "userVerification", "preferred");
  return uv == "required" || uv == "discouraged" ? uv : "preferred";
}

}  // namespace

std::string base64url(std::string_view bytes) {
  std::string out;
  // The exact unpadded length, 4/3 of the input rounded up: 1 byte gives 2 characters, 2 give 3, 3
  // give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits run off the top of acc, which does no harm: only the lowest `bits` bits are still
    // wanted, and that is at most 12.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  // Two or four bits are left when the length is not a multiple of three; zeros fill them up on
  // the right. The byte 0x4d gives 010011 (T), then 01 padded to 010000 (Q), so "TQ" without "=".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

// The reverse of base64url, more lenient in what it reads: trailing "=" is dropped and the
// ordinary base64 characters + and / are taken as well. Whitespace and other characters fail.
std::expected<std::string, std::string> from_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-' || c == '+')
      v = 62;
    else if (c == '_' || c == '/')
      v = 63;
    else
      return std::unexpected("not base64url");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // A lone last character carries 6 bits, too few for a byte: "TQ" leaves 4 bits over and is fine,
  // "T" leaves 6 and fails. Two or four left-over bits are dropped.
  if (bits >= 6) return std::unexpected("not base64url (a dangling character)");
  return out;
}

std::string sha256(std::string_view bytes) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::expected<std::string, Failure> relying_party(std::string_view origin, std::string_view rp_id,
                                                  std::string_view service_host) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return std::unexpected(
        Failure{kSecurity, "The origin " + std::string(origin) + " is not valid."});
  }
  const std::string scheme = lower(origin.substr(0, sep));
  std::string_view rest = origin.substr(sep + 3);
  // An origin is only scheme, host and port. Refusing "@" keeps a user part from being read as the
  // host.
  if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos) {
    return std::unexpected(
        Failure{kSecurity, "The origin " + std::string(origin) + " is not valid."});
  }
  std::string host = lower(
      rest.substr(0, rest.rfind(':') == std::string_view::npos ? rest.size() : rest.rfind(':')));
  // Passkeys belong to secure pages: https, the shell's own page scheme, or a page on this machine.
  const bool local_host = host == "localhost" || host.ends_with(".localhost");
  if (host.empty() ||
      !(scheme == "https" || scheme == "quorvane" || (scheme == "http" && local_host))) {
    return std::unexpected(
        Failure{kSecurity, "Passkeys are not available to the page " + std::string(origin) + "."});
  }
  if (rp_id.empty()) return host;
  const std::string id = lower(rp_id);
  // The host itself, or a parent domain of it that someone can register: an address matches
  // only itself, and no public suffix is anyone's relying party.
  auto within = [&](const std::string& domain) {
    // Equality is tested before the suffix rule. That lets a page on "localhost" use its own name,
    // though the list counts that name as a suffix.
    if (id == domain) return true;
    if (is_ip_address(domain) || is_ip_address(id)) return false;
    return domain.size() > id.size() && domain.ends_with("." + id) && !is_public_suffix(id);
  };
  // The page's own host is tried first. A non-empty service_host is the second host the id may
  // equal or be a parent of.
  if (!within(host) && (service_host.empty() || !within(lower(service_host)))) {
    return std::unexpected(Failure{
        kSecurity,
        "The relying party " + id + " is not valid for the page " + std::string(origin) + "."});
  }
  return id;
}

// Checks and copies the options for making a passkey. The order matters in places: rp_id and
// user_name are stored before they serve as fallbacks for the two display texts. Unknown members
// are ignored.
std::expected<CreationOptions, Failure> parse_creation(const Json& given, std::string_view origin,
                                                       std::string_view service_host) {
  if (!given.is_object())
    return std::unexpected(type_error("the creation options must be an object"));
  const Json& o = public_key_of(given);
  CreationOptions c;
  auto challenge = binary_member(o, "challenge", "publicKey");
  if (!challenge) return std::unexpected(challenge.error());
  if (challenge->empty()) return std::unexpected(type_error("publicKey.challenge is empty"));
  c.challenge = std::move(*challenge);

  auto rp = o.find("rp");
  if (rp == o.end() || !rp->is_object())
    return std::unexpected(type_error("publicKey.rp must be an object"));
  auto rp_id = relying_party(origin, text_member(*rp, "id"), service_host);
  if (!rp_id) return std::unexpected(rp_id.error());
  c.rp_id = std::move(*rp_id);
  c.rp_name = text_member(*rp, "name", c.rp_id);

  auto user = o.find("user");
  if (user == o.end() || !user->is_object())
    return std::unexpected(type_error("publicKey.user must be an object"));
  auto user_id = binary_member(*user, "id", "publicKey.user");
  if (!user_id) return std::unexpected(user_id.error());
  // WebAuthn limits the user handle to 64 bytes; the check is on the decoded bytes, not on the
  // longer base64url text.
  if (user_id->empty() || user_id->size() > 64) {
    return std::unexpected(type_error("publicKey.user.id must hold 1 to 64 bytes"));
  }
  c.user_id = std::move(*user_id);
  c.user_name = text_member(*user, "name");
  c.user_display_name = text_member(*user, "displayName", c.user_name);

  if (auto params = o.find("pubKeyCredParams"); params != o.end() && params->is_array()) {
    for (const Json& p : *params) {
      // Unlike in descriptor_ids, an entry without a type is skipped here, since text_member then
      // gives an empty string.
      if (!p.is_object() || text_member(p, "type") != "public-key") continue;
      auto alg = p.find("alg");
      if (alg != p.end() && alg->is_number_integer()) c.algorithms.push_back(alg->get<int>());
    }
    // An empty list means no preference and gets the same two defaults as a missing one. A list
    // that had entries, none of them usable, stays empty and fails below.
    if (params->empty()) c.algorithms = {kCoseEs256, kCoseRs256};
  } else {
    c.algorithms = {kCoseEs256, kCoseRs256};
  }
  if (c.algorithms.empty()) {
    return std::unexpected(Failure{kNotSupported, "None of the requested key types is supported."});
  }

  auto excluded = descriptor_ids(o, "excludeCredentials");
  if (!excluded) return std::unexpected(excluded.error());
  c.excluded = std::move(*excluded);

  // Without this member, resident_key and user_verification keep the values CreationOptions starts
  // with.
  if (auto sel = o.find("authenticatorSelection"); sel != o.end() && sel->is_object()) {
    const std::string resident = text_member(*sel, "residentKey");
    auto require = sel->find("requireResidentKey");
    // Either spelling turns it on: residentKey "required" or "preferred", or the older boolean. A
    // true boolean counts even beside residentKey "discouraged".
    c.resident_key = resident == "required" || resident == "preferred" ||
                     (require != sel->end() && require->is_boolean() && require->get<bool>());
    c.user_verification = verification_of(*sel);
  }
  const std::string attestation = text_member(o, "attestation", "none");
  // Narrowed to two values: "enterprise" is handled as "direct", and "indirect" or an unknown word
  // as "none".
  c.attestation = attestation == "direct" || attestation == "enterprise" ? "direct" : "none";
  c.timeout_ms = timeout_of(o);
  return c;
}

// The counterpart of parse_creation for signing in. rpId and userVerification sit directly in the
// options here, not in nested objects. An absent allowCredentials leaves `allowed` empty, meaning
// that the page named no credentials.
std::expected<RequestOptions, Failure> parse_request(const Json& given, std::string_view origin,
                                                     std::string_view service_host) {
  if (!given.is_object())
    return std::unexpected(type_error("the request options must be an object"));
  const Json& o = public_key_of(given);
  RequestOptions r;
  auto challenge = binary_member(o, "challenge", "publicKey");
  if (!challenge) return std::unexpected(challenge.error());
  if (challenge->empty()) return std::unexpected(type_error("publicKey.challenge is empty"));
  r.challenge = std::move(*challenge);
  auto rp_id = relying_party(origin, text_member(o, "rpId"), service_host);
  if (!rp_id) return std::unexpected(rp_id.error());
  r.rp_id = std::move(*rp_id);
  auto allowed = descriptor_ids(o, "allowCredentials");
  if (!allowed) return std::unexpected(allowed.error());
  r.allowed = std::move(*allowed);
  r.user_verification = verification_of(o);
  r.timeout_ms = timeout_of(o);
  return r;
}

std::string client_data_json(std::string_view type, std::string_view challenge,
                             std::string_view origin) {
  // Built by hand: the member order is fixed (type, challenge, origin, crossOrigin), as servers
  // that check the serialisation expect.
  return "{\"type\":" + Json(type).dump() + ",\"challenge\":" + Json(base64url(challenge)).dump() +
         ",\"origin\":" + Json(origin).dump() + ",\"crossOrigin\":false}";
}

// id and rawId carry the same text because JSON has no byte type; the page can decode rawId to get
// the bytes.
Json credential_json(const MadeCredential& made) {
  const std::string id = base64url(made.id);
  return Json{{"id", id},
              {"rawId", id},
              {"type", "public-key"},
              {"authenticatorAttachment", made.attachment},
              {"clientExtensionResults", Json::object()},
              {"response",
               {{"clientDataJSON", base64url(made.client_data)},
                {"attestationObject", base64url(made.attestation_object)},
                {"transports", made.transports}}}};
}

Json assertion_json(const Assertion& a) {
  const std::string id = base64url(a.id);
  Json response{{"clientDataJSON", base64url(a.client_data)},
                {"authenticatorData", base64url(a.authenticator_data)},
                {"signature", base64url(a.signature)}};
  // The user handle is optional in an assertion, so an empty one is left out and not sent as empty
  // text.
  if (!a.user_handle.empty()) response["userHandle"] = base64url(a.user_handle);
  return Json{{"id", id},
              {"rawId", id},
              {"type", "public-key"},
              {"authenticatorAttachment", a.attachment},
              {"clientExtensionResults", Json::object()},
              {"response", std::move(response)}};
}

// Writes the start of a CBOR item: the major type in the top three bits, then the value in the
// shortest form that fits. Below 24 it sits in the first byte itself; 24 to 27 there announce 1,
// 2, 4 or 8 bytes, highest first. With major type 0, 10 gives 0a and 500 gives 19 01 f4.
Cbor& Cbor::head(int major, std::uint64_t value) {
  const auto m = static_cast<char>(major << 5);
  if (value < 24) {
    out_.push_back(static_cast<char>(m | value));
  } else if (value <= 0xff) {
    out_.push_back(static_cast<char>(m | 24));
    out_.push_back(static_cast<char>(value));
  } else if (value <= 0xffff) {
    out_.push_back(static_cast<char>(m | 25));
    for (int s = 8; s >= 0; s -= 8) out_.push_back(static_cast<char>(value >> s));
  } else if (value <= 0xffffffff) {
    out_.push_back(static_cast<char>(m | 26));
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<char>(value >> s));
  } else {
    out_.push_back(static_cast<char>(m | 27));
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<char>(value >> s));
  }
  return *this;
}

// CBOR stores a negative n as -1 - n under major type 1: -7 becomes 6, written as the byte 26 in
// hex. The subtraction cannot overflow, even for the smallest int64.
Cbor& Cbor::integer(std::int64_t value) {
  return value >= 0 ? head(0, static_cast<std::uint64_t>(value))
                    : head(1, static_cast<std::uint64_t>(-1 - value));
}

Cbor& Cbor::bytes(std::string_view value) {
  // For strings the head carries the length in bytes, and the content follows unchanged.
  head(2, value.size());
  out_.append(value);
  return *this;
}

Cbor& Cbor::text(std::string_view value) {
  head(3, value.size());
  out_.append(value);
  return *this;
}

// Adds no head, so `encoded` must already be whole CBOR items; otherwise the reader loses its
// place in what follows.
Cbor& Cbor::raw(std::string_view encoded) {
  out_.append(encoded);
  return *this;
}

// Wraps authenticator data in an attestation object that makes no statement about the device.
// map(3) promises three pairs, so exactly three keys with values must follow. They run from the
// shortest key to the longest, the canonical CTAP2 order.
std::string none_attestation(std::string_view authenticator_data) {
  Cbor c;
  c.map(3)
      .text("fmt")
      .text("none")
      .text("attStmt")
      .map(0)
      .text("authData")
      .bytes(authenticator_data);
  return c.out();
}

}  // namespace qvn::plugins::webauthn

// ceremony.h: the platform-independent half of a WebAuthn ceremony: reading the server's options,
// checking the relying party against the page's origin, the client data, and the credential and
// assertion objects handed back to the page (the JSON forms the browsers' toJSON() gives: every
// binary value base64url without padding).
//
// Failures carry the DOMException name the page tests ("NotAllowedError", "InvalidStateError",
// "SecurityError", "NotSupportedError", "TypeError") and a message. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::plugins::webauthn {

using Json = nlohmann::json;

struct Failure {
  std::string name;
  std::string message;
  Json json() const { return Json{{"name", name}, {"message", message}}; }
};

inline constexpr char kNotAllowed[] = "NotAllowedError";
inline constexpr char kInvalidState[] = "InvalidStateError";
inline constexpr char kSecurity[] = "SecurityError";
inline constexpr char kNotSupported[] = "NotSupportedError";
inline constexpr char kTypeError[] = "TypeError";

inline constexpr int kCoseEs256 = -7;
inline constexpr int kCoseEdDsa = -8;
inline constexpr int kCoseRs256 = -257;

std::string base64url(std::string_view bytes);
// Accepts base64url or standard base64, with or without padding.
std::expected<std::string, std::string> from_base64url(std::string_view text);
std::string sha256(std::string_view bytes);

struct CreationOptions {
  std::string challenge;  // bytes
  std::string rp_id;
  std::string rp_name;
  std::string user_id;  // bytes
  std::string user_name;
  std::string user_display_name;
  std::vector<int> algorithms;        // the server's choice, in its order of preference
  std::vector<std::string> excluded;  // credential ids (bytes)
  bool resident_key = false;
  std::string user_verification = "preferred";  // "required", "preferred" or "discouraged"
  std::string attestation = "none";
  int timeout_ms = 60'000;
};

struct RequestOptions {
  std::string challenge;  // bytes
  std::string rp_id;
  std::vector<std::string> allowed;  // credential ids (bytes); empty: any of this party's
  std::string user_verification = "preferred";
  int timeout_ms = 60'000;
};

// `options` is the public-key options object, or an object holding it as `publicKey`.
// `service_host` is the service's own domain, which the page may name whatever its origin.
std::expected<CreationOptions, Failure> parse_creation(const Json& options, std::string_view origin,
                                                       std::string_view service_host);
std::expected<RequestOptions, Failure> parse_request(const Json& options, std::string_view origin,
                                                     std::string_view service_host);

// The relying party a page of `origin` may name: its host or the service's host, or a parent
// domain of either that is not a public suffix; an IP address only as itself. An empty `rp_id`
// means the origin's host.
std::expected<std::string, Failure> relying_party(std::string_view origin, std::string_view rp_id,
                                                  std::string_view service_host = {});

// The client data JSON, in the member order the standard serialises.
std::string client_data_json(std::string_view type, std::string_view challenge,
                             std::string_view origin);

// Authenticator data flags.
inline constexpr std::uint8_t kUserPresent = 0x01;
inline constexpr std::uint8_t kUserVerified = 0x04;
inline constexpr std::uint8_t kAttestedData = 0x40;

struct MadeCredential {
  std::string id;                  // bytes
  std::string client_data;         // the JSON text
  std::string attestation_object;  // CBOR
  std::vector<std::string> transports;
  std::string attachment;  // "platform" or "cross-platform"
};

struct Assertion {
  std::string id;
  std::string client_data;
  std::string authenticator_data;
  std::string signature;
  std::string user_handle;  // may be empty
  std::string attachment;
};

Json credential_json(const MadeCredential& made);
Json assertion_json(const Assertion& assertion);

// A small CBOR writer: exactly the shapes attestation objects and COSE keys need.
class Cbor {
 public:
  Cbor& map(std::uint64_t pairs) { return head(5, pairs); }
  Cbor& array(std::uint64_t items) { return head(4, items); }
  Cbor& integer(std::int64_t value);
  Cbor& bytes(std::string_view value);
  Cbor& text(std::string_view value);
  Cbor& raw(std::string_view encoded);  // an item encoded elsewhere
  const std::string& out() const { return out_; }

 private:
  Cbor& head(int major, std::uint64_t value);
  std::string out_;
};

// The attestation object of "none" attestation around `authenticator_data`.
std::string none_attestation(std::string_view authenticator_data);

}  // namespace qvn::plugins::webauthn

// soft_authenticator.h: a software authenticator for tests (TEST_ only).
//
// With --automation and QVN_TEST_WEBAUTHN naming a file, the passkey plugin uses this instead of
// security keys, so the whole road page -> plugin -> server verification runs without hardware.
// The file is JSON, read at every ceremony and written back after it:
//   {"answer": "approve" | "cancel" | "timeout",   (absent: "approve")
//    "credentials": [{"id", "rpId", "userHandle" (base64url), "privateKey" (PEM), "signCount"}]}
// "cancel" and "timeout" answer as a user who dismissed the dialog or never touched a key would.
// Keys are P-256, made by OpenSSL; credentials carry "none" attestation; assertions are real
// ECDSA-SHA256 signatures over the authenticator data and the client data hash. A normal start
// never honours the variable. Main thread only.
#pragma once

#include <expected>
#include <filesystem>

#include "plugins/webauthn/ceremony.h"

namespace qvn::plugins::webauthn {

inline constexpr char kSoftAuthenticatorVariable[] = "QVN_TEST_WEBAUTHN";

class SoftAuthenticator {
 public:
  explicit SoftAuthenticator(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<MadeCredential, Failure> make_credential(const CreationOptions& options,
                                                         std::string_view origin);
  std::expected<Assertion, Failure> get_assertion(const RequestOptions& options,
                                                  std::string_view origin);

 private:
  std::expected<Json, Failure> read() const;
  std::expected<void, Failure> write(const Json& state) const;

  std::filesystem::path file_;
};

}  // namespace qvn::plugins::webauthn

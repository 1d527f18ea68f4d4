// security_keys.h: FIDO2 security keys (USB, NFC) through libfido2.
//
// The ceremonies block until the user touches the key, so the passkey plugin runs them on a
// worker thread; `Cancel` may be called from the main thread meanwhile and makes the key give up
// (the ceremony then fails with NotAllowedError). A key that needs its PIN fails with
// `pin_required` (or `pin_invalid` after a wrong one) and nothing else, so the caller can ask for
// the PIN and run the ceremony again.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/webauthn/ceremony.h"

typedef struct fido_dev fido_dev_t;

namespace qvn::plugins::webauthn {

struct KeyInfo {
  std::string path;
  std::string manufacturer;
  std::string product;
};

// The FIDO2 keys plugged in now.
std::vector<KeyInfo> list_security_keys();

struct KeyFailure {
  Failure failure;
  bool pin_required = false;
  bool pin_invalid = false;
};

class Cancel {
 public:
  void cancel();
  bool cancelled() const;
  // While a device is open, `cancel` reaches it.
  void attach(fido_dev_t* dev);
  void detach();

 private:
  mutable std::mutex mutex_;
  fido_dev_t* dev_ = nullptr;
  bool cancelled_ = false;
};

// `path`: the key to use; empty: the only (or first) key plugged in.
std::expected<MadeCredential, KeyFailure> key_make_credential(const std::string& path,
                                                              const CreationOptions& options,
                                                              const std::string& origin,
                                                              const std::optional<std::string>& pin,
                                                              Cancel& cancel);
std::expected<Assertion, KeyFailure> key_get_assertion(const std::string& path,
                                                       const RequestOptions& options,
                                                       const std::string& origin,
                                                       const std::optional<std::string>& pin,
                                                       Cancel& cancel);

}  // namespace qvn::plugins::webauthn

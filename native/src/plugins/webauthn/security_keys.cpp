/*
 * Runs the two passkey ceremonies on a plugged-in FIDO2 key and turns libfido2 results into the
 * page's terms. Both ceremonies follow one path: open the key, hash the client data, fill a
 * request object step by step, block in the key call, then copy the answer out of library memory.
 * The key signs over the hash of the client data, so the very text that was hashed goes back to
 * the caller. A Cancel object is shared with the cancelling thread, and it holds the device
 * pointer only between attach and detach around the blocking call.
 */
#include "plugins/webauthn/security_keys.h"

#include <fido.h>

#include <memory>

namespace qvn::plugins::webauthn {

namespace {

// Owns the array that libfido2 fills with device entries. The length is kept beside the pointer
// because the library needs the same count to free the array as it took to allocate it.
struct DevInfoList {
  explicit DevInfoList(std::size_t n) : n(n), list(fido_dev_info_new(n)) {}
  ~DevInfoList() { fido_dev_info_free(&list, n); }
  std::size_t n;
  fido_dev_info_t* list;
};

// The device is closed before it is freed. fido_dev_free takes the address of the pointer so it
// can null it; here that is only the deleter's own copy.
struct DevClose {
  void operator()(fido_dev_t* d) const {
    fido_dev_close(d);
    fido_dev_free(&d);
  }
};
using Dev = std::unique_ptr<fido_dev_t, DevClose>;
struct CredFree {
  void operator()(fido_cred_t* c) const { fido_cred_free(&c); }
};
struct AssertFree {
  void operator()(fido_assert_t* a) const { fido_assert_free(&a); }
};

// libfido2 wants fido_init before its other calls. Both ways into the library here, listing keys
// and opening one, come through this function, and call_once lets them do so from different
// threads.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { fido_init(0); });
}

// Maps a libfido2 code to the error name and message for the page. A cancel by the user is tested
// before the code, because an interrupted call may come back with some other error, which would
// then hide the real reason.
KeyFailure failure_of(int rc, bool cancelled) {
  if (cancelled || rc == FIDO_ERR_KEEPALIVE_CANCEL) {
    return {{kNotAllowed, "The operation was cancelled."}};
  }
  switch (rc) {
    case FIDO_ERR_PIN_REQUIRED:
      // The two flags after the failure are pin_required and pin_invalid. A missing PIN sets the
      // first alone, a wrong one sets both, so a caller testing pin_required alone will ask again
      // in either case.
      return {{kNotAllowed, "The security key needs its PIN."}, true, false};
    case FIDO_ERR_PIN_INVALID:
      return {{kNotAllowed, "The PIN is not correct."}, true, true};
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
    case FIDO_ERR_UV_BLOCKED:
      return {{kNotAllowed, "The security key is locked; remove it and plug it in again."}};
    case FIDO_ERR_CREDENTIAL_EXCLUDED:
      return {{kInvalidState, "The security key already holds a passkey of this account."}};
    case FIDO_ERR_UNSUPPORTED_ALGORITHM:
      return {{kNotSupported, "None of the requested key types is supported by the security key."}};
    case FIDO_ERR_NO_CREDENTIALS:
      return {{kNotAllowed, "The security key holds no passkey for this site."}};
    case FIDO_ERR_ACTION_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_UV_INVALID:
      return {{kNotAllowed, "The operation either timed out or was not allowed."}};
    default:
      return {{"UnknownError", std::string("security key: ") + fido_strerr(rc)}};
  }
}

// Gives back an open device with its timeout set, or a failure ready for the caller to return. The
// Dev closes and frees the device when it leaves the ceremony's scope, on early returns too.
std::expected<Dev, KeyFailure> open_key(const std::string& wanted, int timeout_ms) {
  init_once();
  std::string path = wanted;
  if (path.empty()) {
    auto keys = list_security_keys();
    if (keys.empty())
      return std::unexpected(KeyFailure{{kNotAllowed, "No security key is plugged in."}});
    path = keys.front().path;
  }
  Dev dev(fido_dev_new());
  if (!dev) return std::unexpected(KeyFailure{{"UnknownError", "out of memory"}});
  // A device that did not open is only freed: closing it does nothing.
  if (int rc = fido_dev_open(dev.get(), path.c_str()); rc != FIDO_OK) {
    return std::unexpected(failure_of(rc, false));
  }
  fido_dev_set_timeout(dev.get(), timeout_ms);
  return dev;
}

// Chooses whether the request asks the key itself to verify the user. Omitting the option leaves
// the matter to the PIN, if there is one, or to the key's default.
fido_opt_t uv_option(const std::string& uv, fido_dev_t* dev,
                     const std::optional<std::string>& pin) {
  // With a PIN the key verifies its user through it; without one only a built-in sensor can.
  if (pin || uv == "discouraged") return FIDO_OPT_OMIT;
  // "required" is asked for even when the key reports no built-in verification, so the demand is
  // not quietly dropped. "preferred" is asked for only when the key reports support.
  return uv == "required" || fido_dev_supports_uv(dev) ? FIDO_OPT_TRUE : FIDO_OPT_OMIT;
}

// Copies a buffer that belongs to a libfido2 object, so the result outlives that object. A null
// pointer, as for an absent user id, becomes an empty string.
std::string bytes_of(const unsigned char* p, std::size_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// The authenticator data of an assertion comes CBOR-wrapped as a byte string.
std::string unwrap_byte_string(std::string cbor) {
  // The top three bits of the first byte are the CBOR major type, and 2 means a byte string.
  // Anything else is returned unchanged.
  if (cbor.empty() || (static_cast<unsigned char>(cbor[0]) >> 5) != 2) return cbor;
  const unsigned info = static_cast<unsigned char>(cbor[0]) & 0x1f;
  // The low five bits hold the length itself below 24, or else say how many length bytes follow:
  // 24 means one, 25 two, 26 four, and the rest are taken as eight. Authenticator data of 37 bytes
  // starts 0x58 0x25: 0x58 >> 5 is 2, 0x58 & 0x1f is 24, so two bytes are skipped.
  const std::size_t skip = info < 24 ? 1 : info == 24 ? 2 : info == 25 ? 3 : info == 26 ? 5 : 9;
  return skip <= cbor.size() ? cbor.substr(skip) : std::string();
}

}  // namespace

// An empty result means either that no key was found or that the search failed; open_key reports
// both as no key plugged in. At most 16 devices are listed.
std::vector<KeyInfo> list_security_keys() {
  init_once();
  constexpr std::size_t kMax = 16;
  DevInfoList infos(kMax);
  std::vector<KeyInfo> keys;
  std::size_t found = 0;
  if (!infos.list || fido_dev_info_manifest(infos.list, kMax, &found) != FIDO_OK) return keys;
  for (std::size_t i = 0; i < found; ++i) {
    const fido_dev_info_t* di = fido_dev_info_ptr(infos.list, i);
    // The entries belong to infos and go away with it, so the texts are copied, with null read as
    // empty.
    auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
    keys.push_back({text(fido_dev_info_path(di)), text(fido_dev_info_manufacturer_string(di)),
                    text(fido_dev_info_product_string(di))});
  }
  return keys;
}

// The library call is made with the mutex held. detach needs the same mutex, so the ceremony
// cannot go on to close the device while this thread is still using it.
void Cancel::cancel() {
  std::lock_guard lock(mutex_);
  // The flag is set even with no device attached, and nothing in this class clears it. An object
  // that was cancelled once therefore stays cancelled for a later ceremony.
  cancelled_ = true;
  if (dev_) fido_dev_cancel(dev_);
}

bool Cancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Cancel::attach(fido_dev_t* dev) {
  std::lock_guard lock(mutex_);
  dev_ = dev;
  if (cancelled_) fido_dev_cancel(dev_);
}

// Must run before the device is closed, or cancel could reach a freed pointer. Both ceremonies
// call it right after the blocking call, before they look at the result.
void Cancel::detach() {
  std::lock_guard lock(mutex_);
  dev_ = nullptr;
}

std::expected<MadeCredential, KeyFailure> key_make_credential(const std::string& path,
                                                              const CreationOptions& o,
                                                              const std::string& origin,
                                                              const std::optional<std::string>& pin,
                                                              Cancel& cancel) {
  auto dev = open_key(path, o.timeout_ms);
  if (!dev) return std::unexpected(dev.error());
  if (!pin && fido_dev_has_pin(dev->get())) {
    // A key with a PIN set refuses to make a credential without it.
    return std::unexpected(failure_of(FIDO_ERR_PIN_REQUIRED, false));
  }
  std::unique_ptr<fido_cred_t, CredFree> cred(fido_cred_new());
  const std::string client_data = client_data_json("webauthn.create", o.challenge, origin);
  const std::string hash = sha256(client_data);
  int type = 0;
  // Takes the first algorithm in the server's order that is among the three handled here, without
  // asking the key. With -37, -257, -7 the type becomes -257. The 0 it starts with means that none
  // matched.
  for (int alg : o.algorithms) {
    if (alg == kCoseEs256 || alg == kCoseEdDsa || alg == kCoseRs256) {
      type = alg;
      break;
    }
  }
  if (type == 0) return std::unexpected(failure_of(FIDO_ERR_UNSUPPORTED_ALGORITHM, false));
  // From here the first error sticks: each later step runs only while rc is FIDO_OK, and the one
  // check after the last step reports it.
  int rc = fido_cred_set_type(cred.get(), type);
  if (rc == FIDO_OK) {
    rc = fido_cred_set_clientdata_hash(
        cred.get(), reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
  }
  if (rc == FIDO_OK) rc = fido_cred_set_rp(cred.get(), o.rp_id.c_str(), o.rp_name.c_str());
  if (rc == FIDO_OK) {
    rc = fido_cred_set_user(cred.get(), reinterpret_cast<const unsigned char*>(o.user_id.data()),
                            o.user_id.size(), o.user_name.c_str(), o.user_display_name.c_str(),
                            nullptr);
  }
  for (const auto& id : o.excluded) {
    if (rc == FIDO_OK) {
      rc = fido_cred_exclude(cred.get(), reinterpret_cast<const unsigned char*>(id.data()),
                             id.size());
    }
  }
  if (rc == FIDO_OK && o.resident_key) rc = fido_cred_set_rk(cred.get(), FIDO_OPT_TRUE);
  if (rc == FIDO_OK)
    rc = fido_cred_set_uv(cred.get(), uv_option(o.user_verification, dev->get(), pin));
  if (rc != FIDO_OK) return std::unexpected(failure_of(rc, false));

  cancel.attach(dev->get());
  rc = fido_dev_make_cred(dev->get(), cred.get(), pin ? pin->c_str() : nullptr);
  cancel.detach();
  // The cancelled flag is looked at only after an error, so a cancel that arrives once the key has
  // succeeded does not throw away the new credential.
  if (rc != FIDO_OK) return std::unexpected(failure_of(rc, cancel.cancelled()));

  // This is the raw form, without a CBOR wrapper. Both branches below add the byte string header
  // themselves, so wrapped data here would end up wrapped twice.
  const std::string auth =
      bytes_of(fido_cred_authdata_raw_ptr(cred.get()), fido_cred_authdata_raw_len(cred.get()));
  std::string attestation;
  const char* fmt = fido_cred_fmt(cred.get());
  // The key's own statement is passed on only for "direct" and only when the key gave one;
  // otherwise the result falls back to "none" attestation.
  if (o.attestation == "direct" && fmt && fido_cred_attstmt_ptr(cred.get())) {
    Cbor c;
    c.map(3).text("fmt").text(fmt).text("attStmt");
    // The statement is already encoded CBOR, so it goes in as it is. Writing it with bytes() would
    // turn the map into a byte string.
    c.raw(bytes_of(fido_cred_attstmt_ptr(cred.get()), fido_cred_attstmt_len(cred.get())));
    c.text("authData").bytes(auth);
    attestation = c.out();
  } else {
    attestation = none_attestation(auth);
  }
  return MadeCredential{bytes_of(fido_cred_id_ptr(cred.get()), fido_cred_id_len(cred.get())),
                        client_data,
                        attestation,
                        {"usb"},
                        "cross-platform"};
}

std::expected<Assertion, KeyFailure> key_get_assertion(const std::string& path,
                                                       const RequestOptions& o,
                                                       const std::string& origin,
                                                       const std::optional<std::string>& pin,
                                                       Cancel& cancel) {
  auto dev = open_key(path, o.timeout_ms);
  if (!dev) return std::unexpected(dev.error());
  // Unlike key_make_credential, a key with a PIN is refused here only when verification is
  // required and the key cannot do it alone. With "preferred" and no PIN the assertion goes ahead.
  if (!pin && o.user_verification == "required" && fido_dev_has_pin(dev->get()) &&
      !fido_dev_supports_uv(dev->get())) {
    return std::unexpected(failure_of(FIDO_ERR_PIN_REQUIRED, false));
  }
  std::unique_ptr<fido_assert_t, AssertFree> assertion(fido_assert_new());
  const std::string client_data = client_data_json("webauthn.get", o.challenge, origin);
  const std::string hash = sha256(client_data);
  int rc = fido_assert_set_clientdata_hash(
      assertion.get(), reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
  if (rc == FIDO_OK) rc = fido_assert_set_rp(assertion.get(), o.rp_id.c_str());
  // With an empty list no credential is named, and the key looks for discoverable passkeys of the
  // relying party.
  for (const auto& id : o.allowed) {
    if (rc == FIDO_OK) {
      rc = fido_assert_allow_cred(assertion.get(),
                                  reinterpret_cast<const unsigned char*>(id.data()), id.size());
    }
  }
  // Asks for user presence explicitly, so the key waits for a touch before it signs.
  if (rc == FIDO_OK) rc = fido_assert_set_up(assertion.get(), FIDO_OPT_TRUE);
  if (rc == FIDO_OK) {
    rc = fido_assert_set_uv(assertion.get(), uv_option(o.user_verification, dev->get(), pin));
  }
  if (rc != FIDO_OK) return std::unexpected(failure_of(rc, false));

  cancel.attach(dev->get());
  rc = fido_dev_get_assert(dev->get(), assertion.get(), pin ? pin->c_str() : nullptr);
  cancel.detach();
  if (rc != FIDO_OK) return std::unexpected(failure_of(rc, cancel.cancelled()));
  if (fido_assert_count(assertion.get()) == 0)
    return std::unexpected(failure_of(FIDO_ERR_NO_CREDENTIALS, false));
  // Several discoverable passkeys of this site: the first, as the key lists them.
  const std::size_t i = 0;
  return Assertion{
      bytes_of(fido_assert_id_ptr(assertion.get(), i), fido_assert_id_len(assertion.get(), i)),
      client_data,
      unwrap_byte_string(bytes_of(fido_assert_authdata_ptr(assertion.get(), i),
                                  fido_assert_authdata_len(assertion.get(), i))),
      bytes_of(fido_assert_sig_ptr(assertion.get(), i), fido_assert_sig_len(assertion.get(), i)),
      bytes_of(fido_assert_user_id_ptr(assertion.get(), i),
               fido_assert_user_id_len(assertion.get(), i)),
      "cross-platform"};
}

}  // namespace qvn::plugins::webauthn

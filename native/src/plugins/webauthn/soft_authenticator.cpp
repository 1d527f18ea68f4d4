/*
 * Plays a platform authenticator in software, with its P-256 passkeys kept in a JSON file. Both
 * ceremonies read the whole file, let its "answer" member stand in for the user's decision, work
 * on the parsed copy and write it back before they return a result. read() checks the member types
 * once, which is what lets the later code fetch values by type without checks of its own. The
 * helpers build the binary parts: authenticator data, the COSE public key and the signature.
 */
#include "plugins/webauthn/soft_authenticator.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/files.h"

namespace qvn::plugins::webauthn {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// For faults of the authenticator itself, such as a bad file or a failing OpenSSL call. Refusals
// that a page should recognise are built with their own names instead.
Failure broken(std::string what) {
  return Failure{"UnknownError", "software authenticator: " + what};
}

// Authenticator data stores the signature counter with the highest byte first: 258 becomes 00 00
// 01 02.
std::string big_endian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Returns the flags byte as a string of length one so it can be joined to the other parts. The
// value is 0x05 with user verification and 0x01 for "discouraged".
std::string flags_for(const std::string& user_verification) {
  // It verifies its user (as a platform authenticator with a screen lock would) unless told not to.
  const bool uv = user_verification != "discouraged";
  return std::string(1, static_cast<char>(kUserPresent | (uv ? kUserVerified : 0)));
}

// Writes the private key as unencrypted PEM: the null arguments mean no cipher and no passphrase.
std::expected<std::string, Failure> pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(broken("cannot export the key"));
  }
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Gives a null Pkey when the text is not a readable key. The BIO reads straight from pem without
// copying it, so pem has to live as long as the BIO, which it does here.
Pkey key_of(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Encodes the public half of the key as a COSE map, the form that authenticator data carries.
std::expected<std::string, Failure> cose_key(EVP_PKEY* key) {
  unsigned char point[65];
  std::size_t size = 0;
  // Only the uncompressed point is accepted: the byte 0x04, then 32 bytes of X and 32 of Y, 65 in
  // all. The offsets 1 and 33 below rely on that layout.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) !=
          1 ||
      size != 65 || point[0] != 0x04) {
    return std::unexpected(broken("cannot read the public key"));
  }
  const std::string_view p(reinterpret_cast<const char*>(point), size);
  Cbor c;
  // The labels are 1 for the key type (2, an elliptic curve with both coordinates), 3 for the
  // algorithm, -1 for the curve (1, P-256), -2 for X and -3 for Y. The count given to map must
  // match the five pairs written.
  c.map(5).integer(1).integer(2).integer(3).integer(kCoseEs256).integer(-1).integer(1);
  c.integer(-2).bytes(p.substr(1, 32)).integer(-3).bytes(p.substr(33, 32));
  return c.out();
}

// Signs with ECDSA over SHA-256. The hashing happens inside, so the message is passed unhashed.
std::expected<std::string, Failure> sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest size the signature
  // can take.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::unexpected(broken("cannot sign"));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::unexpected(broken("cannot sign"));
  }
  // An ECDSA signature is DER encoded and its length varies, so the unused tail of the buffer is
  // cut off.
  signature.resize(size);
  return signature;
}

// A missing "answer" counts as approval, and so does any text other than "cancel" and "timeout".
std::expected<void, Failure> check_answer(const Json& state) {
  const std::string answer = state.value("answer", std::string("approve"));
  if (answer == "cancel")
    return std::unexpected(Failure{kNotAllowed, "The operation was cancelled."});
  if (answer == "timeout") {
    return std::unexpected(
        Failure{kNotAllowed, "The operation either timed out or was not allowed."});
  }
  return {};
}

}  // namespace

// A file that cannot be opened or is empty counts as an authenticator without passkeys. On success
// "credentials" is present and is an array, so the ceremonies can loop over it directly.
std::expected<Json, Failure> SoftAuthenticator::read() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return Json{{"credentials", Json::array()}};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return Json{{"credentials", Json::array()}};
  // With exceptions turned off, bad JSON gives a discarded value. That is not an object either, so
  // the next check catches both cases.
  Json state = Json::parse(text, nullptr, false);
  if (!state.is_object()) return std::unexpected(broken(file_.string() + " is not a JSON object"));
  // Every member is read by its type later on: a file with one of another type is refused here,
  // whole, rather than half-used.
  auto wrong = [&](const std::string& what, const char* expected) {
    return std::unexpected(broken(file_.string() + ": " + what + " is not " + expected));
  };
  if (auto answer = state.find("answer"); answer != state.end() && !answer->is_string()) {
    return wrong("\"answer\"", "a text");
  }
  auto credentials = state.find("credentials");
  if (credentials == state.end()) {
    state["credentials"] = Json::array();
    return state;
  }
  if (!credentials->is_array()) return wrong("\"credentials\"", "a list");
  for (std::size_t i = 0; i < credentials->size(); ++i) {
    const Json& c = (*credentials)[i];
    const std::string where = "credential " + std::to_string(i);
    if (!c.is_object()) return wrong(where, "an object");
    for (const char* key : {"id", "rpId", "userHandle", "privateKey"}) {
      // A missing member passes; the ceremonies then read it as an empty text, or as 0 for the
      // count.
      if (auto it = c.find(key); it != c.end() && !it->is_string()) {
        return wrong(where + " \"" + key + "\"", "a text");
      }
    }
    // The parser stores whole numbers from 0 up as unsigned, so the 0 written for a new passkey
    // passes once it is read back, while -1 and 1.5 are refused.
    if (auto it = c.find("signCount"); it != c.end() && !it->is_number_unsigned()) {
      return wrong(where + " \"signCount\"", "a count");
    }
  }
  return state;
}

// Takes the whole state, not a single passkey, so members of the file that this code does not use
// are kept.
std::expected<void, Failure> SoftAuthenticator::write(const Json& state) const {
  // The file holds private keys: readable by its owner alone.
  auto written = base::replace_file(file_, state.dump(2), ".webauthn-", 0600);
  if (!written) return std::unexpected(broken(file_.string() + ": " + written.error().message()));
  return {};
}

// Nothing is stored until the exclusion list, the algorithm and the key generation have all gone
// through, so an early failure leaves the file as it was.
std::expected<MadeCredential, Failure> SoftAuthenticator::make_credential(const CreationOptions& o,
                                                                          std::string_view origin) {
  auto state = read();
  if (!state) return std::unexpected(state.error());
  if (auto ok = check_answer(*state); !ok) return std::unexpected(ok.error());
  for (const Json& c : (*state)["credentials"]) {
    if (c.value("rpId", "") != o.rp_id) continue;
    // A stored id that does not decode cannot match an excluded one and is passed over without an
    // error.
    auto id = from_base64url(c.value("id", ""));
    for (const auto& excluded : o.excluded) {
      if (id && *id == excluded) {
        return std::unexpected(
            Failure{kInvalidState, "The authenticator already holds a passkey of this account."});
      }
    }
  }
  // ES256 is the only type made here, so its place in the server's list does not matter: with
  // -257, -7 the key is still ES256.
  if (std::find(o.algorithms.begin(), o.algorithms.end(), kCoseEs256) == o.algorithms.end()) {
    return std::unexpected(Failure{kNotSupported, "None of the requested key types is supported."});
  }

  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(broken("cannot make a key"));
  std::string id(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), 32) != 1) {
    return std::unexpected(broken("no random bytes"));
  }
  auto cose = cose_key(key.get());
  if (!cose) return std::unexpected(cose.error());
  auto pem = pem_of(key.get());
  if (!pem) return std::unexpected(pem.error());

  // Authenticator data has fixed places: 32 bytes of relying party hash, 1 of flags, 4 of counter,
  // 16 of AAGUID, 2 of id length, the id, then the COSE key. With a 32-byte id and a 77-byte key
  // that makes 164 bytes.
  std::string auth = sha256(o.rp_id);
  // The attested data bit announces the AAGUID, id and key that follow: 0x05 becomes 0x45.
  auth += static_cast<char>(flags_for(o.user_verification)[0] | kAttestedData);
  // The same 0 is stored as signCount below, so the first assertion reports 1.
  auth += big_endian32(0);
  auth += std::string(16, '\0');  // AAGUID: none
  // The id length takes two bytes, high byte first: 32 gives 00 20.
  auth += static_cast<char>(id.size() >> 8);
  auth += static_cast<char>(id.size() & 0xff);
  auth += id;
  auth += *cose;

  (*state)["credentials"].push_back(Json{{"id", base64url(id)},
                                         {"rpId", o.rp_id},
                                         {"userHandle", base64url(o.user_id)},
                                         {"privateKey", *pem},
                                         {"signCount", 0}});
  // Saving comes before the return, so the page is not given a credential whose private key failed
  // to reach the file.
  if (auto saved = write(*state); !saved) return std::unexpected(saved.error());
  return MadeCredential{id,
                        client_data_json("webauthn.create", o.challenge, origin),
                        none_attestation(auth),
                        {"internal"},
                        "platform"};
}

std::expected<Assertion, Failure> SoftAuthenticator::get_assertion(const RequestOptions& o,
                                                                   std::string_view origin) {
  auto state = read();
  if (!state) return std::unexpected(state.error());
  if (auto ok = check_answer(*state); !ok) return std::unexpected(ok.error());
  Json* chosen = nullptr;
  std::string id;
  // The loop variable is a reference, so chosen points into state and the new count lands in what
  // write() saves. Adding or removing credentials while chosen is in use could leave it dangling.
  for (Json& c : (*state)["credentials"]) {
    if (c.value("rpId", "") != o.rp_id) continue;
    auto cid = from_base64url(c.value("id", ""));
    if (!cid) continue;
    // The first match in file order wins, whatever the order of the allowed list. An empty list
    // accepts the first readable passkey of this relying party.
    if (o.allowed.empty() ||
        std::find(o.allowed.begin(), o.allowed.end(), *cid) != o.allowed.end()) {
      chosen = &c;
      id = *cid;
      break;
    }
  }
  if (!chosen) {
    return std::unexpected(
        Failure{kNotAllowed, "This authenticator holds no passkey for " + o.rp_id + "."});
  }
  Pkey key = key_of(chosen->value("privateKey", ""));
  if (!key) return std::unexpected(broken("a stored key does not read"));
  const std::uint32_t count = chosen->value("signCount", 0u) + 1;
  (*chosen)["signCount"] = count;

  const std::string client_data = client_data_json("webauthn.get", o.challenge, origin);
  // Without attested data this is 32 + 1 + 4 = 37 bytes.
  std::string auth = sha256(o.rp_id) + flags_for(o.user_verification) + big_endian32(count);
  // The signature covers the authenticator data followed by the hash of the client data, so both
  // must be returned exactly as they were signed.
  auto signature = sign(key.get(), auth + sha256(client_data));
  if (!signature) return std::unexpected(signature.error());
  auto handle = from_base64url(chosen->value("userHandle", ""));
  // The raised counter is saved before the assertion goes out; if saving fails, the signature is
  // dropped and the page gets the error.
  if (auto saved = write(*state); !saved) return std::unexpected(saved.error());
  return Assertion{id, client_data, auth, *signature, handle ? *handle : "", "platform"};
}

}  // namespace qvn::plugins::webauthn

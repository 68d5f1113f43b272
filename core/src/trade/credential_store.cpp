/*
 * Reads, writes and deletes secret texts in the system keyring and converts them to and from
 * UTF-16 bytes. The store's methods build the same target name from entry and service, so what one
 * writes the others find, and they put the failed action in front of the keyring's error. The two
 * conversions are inverses; `write` uses the first as a check on the text.
 */
#include "trade/credential_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "auth/secret_store.h"
#include "feed/text_case.h"

namespace ht {

std::string credential_target(std::string_view entry, std::string_view service) {
  return fmt::format("{}.{}", entry, service);
}

// The keyring is held by reference and must outlive the store.
CredentialStore::CredentialStore(auth::SecretStore& keyring, std::string service)
    : keyring_(keyring), service_(std::move(service)) {}

// An absent entry passes through as an empty optional inside a success; only a keyring error
// becomes a failure.
Result<std::optional<std::string>> CredentialStore::read(std::string_view entry) const {
  auto text = keyring_.read(credential_target(entry, service_), entry);
  if (!text) return fail(fmt::format("keyring read failed: {}", text.error()));
  return text;
}

Status CredentialStore::write(std::string_view entry, std::string_view text) const {
  // A text the Windows store could not hold is refused here too, so a key set moves between the
  // two stores unchanged.
  auto blob = credential_blob(text);
  // The blob serves only as a check: the keyring is handed the text itself, and a text that is not
  // valid UTF-8 never reaches it.
  if (!blob) return fail(blob.error());
  std::fill(blob->begin(), blob->end(), '\0');
  auto written = keyring_.write(credential_target(entry, service_), entry, text);
  if (!written) return fail(fmt::format("keyring write failed: {}", written.error()));
  return ok_status();
}

Status CredentialStore::remove(std::string_view entry) const {
  auto removed = keyring_.remove(credential_target(entry, service_), entry);
  if (!removed) return fail(fmt::format("keyring delete failed: {}", removed.error()));
  return ok_status();
}

// Built on the first call and shared from then on; the language makes that first construction safe
// across threads.
const CredentialStore& credential_store() {
  static const CredentialStore store(auth::system_secret_store());
  return store;
}

Result<std::string> credential_blob(std::string_view text) {
  std::string blob;
  // Two bytes out for each byte in is the upper limit, reached by ASCII, so the blob never has to
  // grow.
  blob.reserve(text.size() * 2);
  const auto unit = [&](char32_t u) {
    blob += static_cast<char>(u & 0xFF);
    blob += static_cast<char>(u >> 8);
  };
  // The loop has no step of its own: `decode_utf8` moves `i` past the character it read.
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!decode_utf8(text, i, cp)) return fail("the secret text is not valid UTF-8");
    if (cp < 0x10000) {
      unit(cp);
    } else {
      // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00,
      // stored as 3D D8 00 DE.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return blob;
}

Result<std::string> credential_text(std::string_view blob) {
  if (blob.size() % 2 != 0) {
    return fail("credential blob has an odd byte length \xE2\x80\x94 not UTF-16");
  }
  const auto unit = [&](std::size_t k) -> char32_t {
    // Without the casts to unsigned char, a byte of 0x80 or more could be sign-extended and spoil
    // the other half of the unit.
    return static_cast<unsigned char>(blob[2 * k]) |
           (static_cast<char32_t>(static_cast<unsigned char>(blob[2 * k + 1])) << 8);
  };
  const std::size_t units = blob.size() / 2;
  std::string text;
  text.reserve(units);
  for (std::size_t k = 0; k < units; ++k) {
    char32_t cp = unit(k);
    // The bound on `k + 1` comes before the look ahead, so a high surrogate at the very end falls
    // to the failure below. A full pair takes two units, hence the `++k`.
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
        unit(k + 1) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++k) - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return fail("credential blob is not valid UTF-16");
    }
    append_utf8(text, cp);
  }
  return text;
}

}  // namespace ht

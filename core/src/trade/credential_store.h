#pragma once

// Where the trader's exchange keys live: one entry per key set in the system keyring, each holding
// one secret text. The key commands compose and parse that text; this layer only reads, writes
// and deletes it, and keeps nothing of its own.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ht {

namespace auth {
class SecretStore;
}

inline constexpr std::string_view kCredentialService = "halvern-terminal-trade";

// "<entry>.<service>": the name the keyring files an entry under (with the entry as its user).
std::string credential_target(std::string_view entry,
                              std::string_view service = kCredentialService);

class CredentialStore {
 public:
  // `service` names this store's entries apart from every other program's (tests pass their own).
  explicit CredentialStore(auth::SecretStore& keyring,
                           std::string service = std::string(kCredentialService));

  // The entry's text; absent when nothing is stored, which is not an error.
  Result<std::optional<std::string>> read(std::string_view entry) const;
  // Creates or replaces the entry's text.
  Status write(std::string_view entry, std::string_view text) const;
  // Removes the entry; removing one that is not there succeeds.
  Status remove(std::string_view entry) const;

 private:
  auth::SecretStore& keyring_;
  std::string service_;
};

// The process's store, on the keyring the session and the terminal lock use.
const CredentialStore& credential_store();

// The text as the Windows credential blob holds it: UTF-16 little-endian code units, characters
// above U+FFFF as surrogate pairs, no terminating zero. Text that is not well-formed UTF-8 has no
// blob form.
Result<std::string> credential_blob(std::string_view text);

// The text of a blob: 0 bytes is the empty text; every code unit counts, a trailing zero unit
// some other writer stored included; an odd byte count or an unpaired surrogate fails.
Result<std::string> credential_text(std::string_view blob);

}  // namespace ht

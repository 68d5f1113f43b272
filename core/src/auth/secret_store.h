#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ht::auth {

// The operating system's keyring, entries named by service and user. Reading an absent entry is
// not an error; every failure carries the keyring's own text.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view user) = 0;
  virtual Status write(std::string_view service, std::string_view user,
                       std::string_view secret) = 0;
  // Deleting an absent entry succeeds.
  virtual Status remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service through libsecret. A locked keyring with no prompter never answers, so each
// call is bounded: past `bound` it fails with "keyring did not answer" and is cancelled.
std::unique_ptr<SecretStore> make_libsecret_store(
    std::chrono::milliseconds bound = std::chrono::milliseconds{5000});

// The process's keyring, shared by the session and the terminal lock.
SecretStore& system_secret_store();

inline constexpr std::string_view kKeyringService = "halvern-terminal";

}  // namespace ht::auth

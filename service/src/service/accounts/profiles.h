#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;

namespace ht::service {

// What PATCH "/me" changes of an account: its nickname and its avatar (a preset by name, or an
// uploaded picture as a data URL), kept in the table `avatars` beside the accounts.
class Profiles {
 public:
  static Result<std::unique_ptr<Profiles>> open(const std::filesystem::path& file);
  ~Profiles();
  Profiles(const Profiles&) = delete;
  Profiles& operator=(const Profiles&) = delete;

  // {kind, id, url} of the account's avatar, each null when unset.
  boost::json::object avatar(std::int64_t account);
  // Applies one change, {avatar: {kind: "preset", id}}, {avatar: {kind: "image", url}} or
  // {nickname}, and returns the nickname after it. A picture is a PNG, JPEG or WebP data URL of
  // at most 256 KiB (never SVG, which can carry script); a nickname is trimmed and 1 to 32
  // characters long.
  Result<std::string> apply(std::int64_t account, std::string_view body,
                            const std::string& nickname);

 private:
  explicit Profiles(sqlite3* db) : db_(db) {}
  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ht::service

/*
 * Keeps one avatar row per account in a SQLite table and applies profile changes that arrive as
 * JSON text. apply() parses the body, then takes either the nickname branch, which updates the
 * `accounts` table, or the avatar branch, which checks a preset name or picture data URL and
 * upserts the row that avatar() later reads. Both methods hold the same mutex while they use the
 * one database handle, which the object owns and closes.
 */
#include "service/accounts/profiles.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "service/http/text_rules.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;

namespace {

constexpr const char* kProfilesSchema = R"sql(
CREATE TABLE IF NOT EXISTS avatars (
  account_id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  preset TEXT,
  url TEXT
);
)sql";

constexpr std::string_view kPresets[] = {"mint", "amber", "azure", "rose", "iris"};
constexpr std::size_t kMaxImageBytes = 256 * 1024;
constexpr std::size_t kMaxProfileNickname = 32;
// Raster pictures only: an SVG is a document that can run script wherever it is opened.
constexpr std::string_view kImagePrefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                               "data:image/webp;base64,"};

// The decoded size of standard base64 with padding, or nothing when the text is not that.
std::optional<std::size_t> base64_size(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // An '=' anywhere but in the last two places stays in the body and fails the check below: "A==="
  // leaves "A=".
  const auto body = text.substr(0, text.size() - pad);
  const bool plain = std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
  if (!plain) return std::nullopt;
  // Four characters carry three bytes, less one for each padding sign: "TWE=" gives 4 / 4 * 3 - 1
  // = 2.
  return text.size() / 4 * 3 - pad;
}

}  // namespace

Profiles::~Profiles() { sqlite3_close(db_); }

Result<std::unique_ptr<Profiles>> Profiles::open(const std::filesystem::path& file) {
  auto db = open_database(file, kProfilesSchema);
  if (!db) return fail(db.error());
  return std::unique_ptr<Profiles>(new Profiles(*db));
}

json::object Profiles::avatar(std::int64_t account) {
  // All three members are present from the start, so an account with no row and a failed query
  // both answer with nulls.
  json::object out{{"kind", nullptr}, {"id", nullptr}, {"url", nullptr}};
  const std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT kind, preset, url FROM avatars WHERE account_id = ?");
  q.bind(1, account);
  if (!q.ok() || q.step() != SQLITE_ROW) return out;
  out["kind"] = q.text(0);
  if (!q.is_null(1)) out["id"] = q.text(1);
  if (!q.is_null(2)) out["url"] = q.text(2);
  return out;
}

Result<std::string> Profiles::apply(std::int64_t account, std::string_view text,
                                    const std::string& nickname) {
  boost::system::error_code ec;
  const auto parsed = json::parse(text, ec);
  if (ec || !parsed.is_object()) return fail("body must be a JSON object");
  const auto& body = parsed.as_object();
  const std::lock_guard lock(mutex_);

  // The nickname goes first and this branch returns, so a body that holds both members changes the
  // nickname alone.
  if (const auto* given = body.if_contains("nickname")) {
    // The parser has refused text that is not UTF-8; control characters are refused here.
    const std::string name = given->is_string() ? trimmed(given->as_string()) : "";
    // A nickname that is not a string has become "" and is refused here too. The cast matters:
    // bytes of a multi-byte character are 0x80 or more, and as signed chars they would be negative
    // and count as control characters.
    if (name.empty() || utf8_length(name) > kMaxProfileNickname ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
      return fail("Nickname must be 1 to 32 characters");
    }
    // The schema above does not create `accounts`, so that table must already exist in this
    // database.
    Statement q(db_, "UPDATE accounts SET nickname = ? WHERE id = ?");
    q.bind(1, name);
    q.bind(2, account);
    if (!q.ok() || q.step() != SQLITE_DONE) return fail(db_error(db_, "cannot rename"));
    return std::string(name);
  }

  const auto* avatar = body.if_contains("avatar");
  const auto* object = avatar ? avatar->if_object() : nullptr;
  if (object == nullptr) return fail("body must change the nickname or the avatar");
  const auto* kind = object->if_contains("kind");
  // Gives a view into `parsed`, which outlives its uses here. A missing member reads as empty
  // text, which matches no preset and no picture prefix.
  const auto member = [object](std::string_view name) -> std::string_view {
    const auto* v = object->if_contains(name);
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view{};
  };
  // The upsert replaces all three columns. SQLite reads an unbound parameter as NULL, so a preset
  // clears an earlier url and a picture clears an earlier preset.
  Statement q(db_,
              "INSERT INTO avatars (account_id, kind, preset, url) VALUES (?, ?, ?, ?) "
              "ON CONFLICT (account_id) DO UPDATE SET kind = excluded.kind, "
              "preset = excluded.preset, url = excluded.url");
  q.bind(1, account);
  if (kind && kind->is_string() && kind->as_string() == "preset") {
    const auto id = member("id");
    if (std::find(std::begin(kPresets), std::end(kPresets), id) == std::end(kPresets)) {
      return fail("avatar id must be one of mint, amber, azure, rose, iris");
    }
    q.bind(2, std::string_view("preset"));
    q.bind(3, id);
  } else if (kind && kind->is_string() && kind->as_string() == "image") {
    const auto url = member("url");
    const auto prefix = std::find_if(std::begin(kImagePrefixes), std::end(kImagePrefixes),
                                     [url](std::string_view p) { return url.starts_with(p); });
    if (prefix == std::end(kImagePrefixes)) {
      return fail("The avatar must be a PNG, JPEG or WebP picture");
    }
    // The size is worked out without decoding. The limit of 262,144 bytes is met by 349,528
    // characters ending in "==": 87,382 groups of three bytes, less 2.
    const auto size = base64_size(url.substr(prefix->size()));
    if (!size) return fail("The avatar picture is damaged");
    if (*size > kMaxImageBytes) return fail("The avatar picture must be at most 256 KB");
    q.bind(2, std::string_view("image"));
    q.bind(4, url);
  } else {
    return fail("avatar kind must be preset or image");
  }
  if (!q.ok() || q.step() != SQLITE_DONE) return fail(db_error(db_, "cannot keep the avatar"));
  // An avatar change leaves the nickname alone, so the caller's own value goes back.
  return nickname;
}

}  // namespace ht::service

#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The raw recording of a Binance feed: with HT_RECORD_FEED set, every text message of the
// combined stream is appended, exactly as received and before it is decoded, to one file per
// symbol, so that a stretch of market can be replayed later.
namespace ht {

// "<value>.<symbol in lower case>.ndjson" for a set, non-empty value (a relative value is
// relative to the working directory). The value is the user's own setting and is used as given;
// the symbol, which a page chose, must be ASCII letters, digits, "-" and "_" only, so that it
// can never steer the name elsewhere: any other symbol is not recorded.
std::optional<std::filesystem::path> record_path_for(const char* env_value,
                                                     std::string_view symbol);

// record_path_for with the variable as it is now.
std::optional<std::filesystem::path> record_path_from_env(std::string_view symbol);

// Appends the text and a line feed in one write, creating the file when missing. A failure is
// ignored: recording must never disturb the live feed.
void append_record(const std::filesystem::path& path, std::string_view text);

}  // namespace ht

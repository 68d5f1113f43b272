#pragma once

// Whole-file reads and crash-safe replacement of the core's JSON files in the data directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace ht {

// The whole content of a file; none with `error` set when it cannot be read (a missing file gives
// std::errc::no_such_file_or_directory, which callers tell apart from other failures).
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error);

// Writes all of `text` to a file descriptor, resuming after interruptions and short writes.
bool write_all(int fd, std::string_view text);

// Replaces `path` with `text`: writes `temp` (created with mode 0600, or truncated and set to
// 0600), flushes it to the disk, renames it over `path` and flushes the folder, so that after a
// crash at any moment the file holds either the old or the new text completely. The caller
// serialises saves of one file, so that two never share the temporary file and a later save is
// never overtaken by an earlier one. Failures name the file and the system's reason.
Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                    std::string_view text);

}  // namespace ht

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ht::ipc {

// installer_language: "ru" or "en" as the installer wrote it into lang.txt beside the
// executable; null for anything else, including every failure.
std::optional<std::string> installer_language();
std::optional<std::string> installer_language_in(const std::filesystem::path& dir);

// open_external: hands an http(s) URL, unchanged, to the user's default browser.
Status open_external(const std::string& url);

// Runs the first opener found on PATH with the URL as its last argument (never through a shell)
// and waits a bounded time for it to finish: its exit status decides, and one still running then
// counts as handed over. Each opener is a program name followed by its leading arguments.
Status open_with(const std::vector<std::vector<std::string>>& openers, const std::string& url);

}  // namespace ht::ipc

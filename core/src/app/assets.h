#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/asset_table.h"
#include "base/result.h"

namespace ht {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The asset's bytes as built; none for an unknown key.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

// The MIME type the pages expect for a file, chosen by its extension.
std::string_view content_type_for(std::string_view key);

struct PageResponse {
  std::string key;  // the asset that answered
  std::string_view content_type;
  std::string body;
};

// Assets unpacked ahead of their requests, by key, as built.
using UnpackedAssets = std::map<std::string, std::string, std::less<>>;

// The interface document and the scripts and styles it names: what every window's first load
// waits for before any script of it runs. The main script is megabytes, slow to unpack, so the
// shell unpacks these while the engine starts instead of when the page asks.
UnpackedAssets unpack_document_assets(const AssetTable& table);

// Answers a request of the pages for a path of the application's origin, from `unpacked` when it
// holds the asset. Unknown paths fall back to the interface document, which routes on its query;
// documents get `document_head` as the first elements of their head.
Result<PageResponse> answer_page_request(const AssetTable& table, std::string_view path,
                                         std::string_view document_head,
                                         const UnpackedAssets& unpacked = {});

// The base policy extended with the script sources of a served document.
std::string document_policy(std::string_view base_policy);

// What every served document starts its head with: the content-security policy, and the outside
// origins the pages talk to ("ht-origins", a JSON object), so that the pages follow the endpoint
// table instead of choosing origins themselves.
std::string document_head(std::string_view base_policy, std::string_view page_origins_json);

// Puts `head` into the document right after the opening head tag.
std::string with_head(std::string_view html, std::string_view head);

}  // namespace ht

#include "app/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/log.h"

namespace ht {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  if (table.slots.empty()) return nullptr;
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t i = asset_key_hash(key) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = table.slots[i];
    if (slot == 0) return nullptr;
    const AssetEntry& entry = table.entries[slot - 1];
    if (entry.key == key) return &entry;
  }
}

std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (entry == nullptr) return std::nullopt;
  std::string out(entry->raw_size, '\0');
  std::size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(entry->size, table.blob + entry->offset, &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry->raw_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::string document_policy(std::string_view base_policy) {
  // Only the pages' own scripts may load. The shell's bridge is injected by the engine itself
  // (a profile script), which the page's policy does not govern, so it needs no digest here.
  return fmt::format("{}; script-src 'self'", base_policy);
}

namespace {

std::string attribute_text(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string document_head(std::string_view base_policy, std::string_view page_origins_json) {
  return fmt::format(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">"
      "<meta name=\"ht-origins\" content=\"{}\">",
      attribute_text(document_policy(base_policy)), attribute_text(page_origins_json));
}

std::string with_head(std::string_view html, std::string_view head) {
  const auto at = html.find("<head>");
  if (at == std::string_view::npos) return std::string(head) + std::string(html);
  const auto after = at + std::string_view("<head>").size();
  std::string out;
  out.reserve(html.size() + head.size());
  out.append(html.substr(0, after)).append(head).append(html.substr(after));
  return out;
}

UnpackedAssets unpack_document_assets(const AssetTable& table) {
  UnpackedAssets unpacked;
  auto document = read_asset(table, "/index.html");
  if (!document) return unpacked;
  // The document names its scripts, preloads and styles by absolute path: src="/assets/…".
  const std::string_view html = *document;
  for (auto at = html.find("=\"/"); at != std::string_view::npos; at = html.find("=\"/", at)) {
    at += 2;
    const auto end = html.find('"', at);
    if (end == std::string_view::npos) break;
    const std::string_view key = html.substr(at, end - at);
    if (!unpacked.contains(key)) {
      if (auto body = read_asset(table, key)) unpacked.emplace(key, std::move(*body));
    }
    at = end;
  }
  unpacked.emplace("/index.html", std::move(*document));
  return unpacked;
}

Result<PageResponse> answer_page_request(const AssetTable& table, std::string_view path,
                                         std::string_view document_head,
                                         const UnpackedAssets& unpacked) {
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  std::string key = fmt::format("/{}", path);
  if (find_asset(table, key) == nullptr) {
    for (std::string_view suffix : {".html", "/index.html"}) {
      std::string candidate = fmt::format("/{}{}", path, suffix);
      if (find_asset(table, candidate) != nullptr) {
        key = std::move(candidate);
        break;
      }
    }
  }
  if (find_asset(table, key) == nullptr) {
    log::warn("shell::assets", fmt::format("Asset `{}` not found; fallback to index.html", path));
    key = "/index.html";
  }
  const auto ready = unpacked.find(key);
  auto body = ready != unpacked.end() ? std::optional(ready->second) : read_asset(table, key);
  if (!body) return fail(fmt::format("asset `{}` cannot be unpacked", key));
  PageResponse response{key, content_type_for(key), std::move(*body)};
  if (response.content_type == "text/html") {
    response.body = with_head(response.body, document_head);
  }
  return response;
}

}  // namespace ht

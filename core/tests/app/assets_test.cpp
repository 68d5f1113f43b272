/*
 * Checks the user interface files compiled into the program against the build folder HT_UI_DIST,
 * and the answers given to page requests for them. The document is treated apart from the other
 * assets: it gets a head with the content policy and origins inserted, and it also answers unknown
 * paths. The remaining tests cover assets unpacked ahead of time, content types and the escaping
 * of the inserted head.
 */
#include "app/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "base/log.h"

namespace fs = std::filesystem;

namespace ht::assets_test {
namespace {

const std::string kHead =
    document_head("default-src 'self'", R"({"service.api":"https://api.example.com"})");

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works in both directions: the loop finds each file on disk in the table, and the equal counts at
// the end rule out entries that no built file accounts for.
TEST(EmbeddedAssets, HoldEveryBuiltFileByteForByte) {
  std::set<std::string> built;
  for (const auto& item : fs::recursive_directory_iterator(HT_UI_DIST)) {
    if (!item.is_regular_file()) continue;
    // Table keys are rooted at the build folder with forward slashes, so index.html at its top
    // becomes "/index.html".
    const std::string key = "/" + fs::relative(item.path(), HT_UI_DIST).generic_string();
    built.insert(key);
    const auto stored = read_asset(embedded_assets(), key);
    ASSERT_TRUE(stored.has_value()) << key;
    EXPECT_EQ(*stored, file_bytes(item.path())) << key;
  }
  EXPECT_TRUE(built.contains("/index.html"));
  EXPECT_EQ(embedded_assets().entries.size(), built.size());
  EXPECT_EQ(find_asset(embedded_assets(), "/assets/none.js"), nullptr);
}

TEST(PageRequests, RootAndEmptyPathAnswerWithTheDocumentAndItsPolicy) {
  for (std::string_view path : {"/", "", "/index.html", "/index"}) {
    log::install_stderr_sink();
    testing::internal::CaptureStderr();
    const auto response = answer_page_request(embedded_assets(), path, kHead);
    // Silence shows that these paths, "/index" included, resolve to the document directly and not
    // through the fallback, which logs a warning. The capture is ended before the first fatal
    // check, so a failure there cannot leave it open for the next test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
    ASSERT_TRUE(response.ok()) << path;
    EXPECT_EQ(response->key, "/index.html");
    EXPECT_EQ(response->content_type, "text/html");
    EXPECT_NE(response->body.find("<title>Halvern Terminal</title>"), std::string::npos);
    // The policy must come before the first script, or that script would run unchecked.
    const auto meta = response->body.find(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
        "script-src 'self'\">"
        "<meta name=\"ht-origins\" content=\"{&quot;service.api&quot;:"
        "&quot;https://api.example.com&quot;}\">");
    ASSERT_NE(meta, std::string::npos) << response->body;
    EXPECT_LT(meta, response->body.find("<script"));
  }
}

// A miss is still a successful answer; only the returned key and the log line tell it from a hit.
// The log names the path without its leading slash.
TEST(PageRequests, UnknownPathFallsBackToTheDocumentAndSaysSo) {
  log::install_stderr_sink();
  testing::internal::CaptureStderr();
  const auto response = answer_page_request(embedded_assets(), "/nope", kHead);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARN] shell::assets: Asset `nope` not found; fallback to index.html\n");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->key, "/index.html");
  EXPECT_EQ(response->content_type, "text/html");
}

TEST(PageRequests, OtherAssetsComeBackAsBuiltWithTheirType) {
  for (const auto& entry : embedded_assets().entries) {
    // The document's body differs from its file because the head is inserted into it, so a byte
    // comparison would fail.
    if (entry.key == "/index.html") continue;
    const auto response = answer_page_request(embedded_assets(), entry.key, kHead);
    ASSERT_TRUE(response.ok()) << entry.key;
    EXPECT_EQ(response->key, entry.key);
    // The leading slash is dropped because joining a path with an absolute one discards the left
    // side, and the build folder would be lost.
    EXPECT_EQ(response->body, file_bytes(fs::path(HT_UI_DIST) / entry.key.substr(1)));
    // This is the type given to an unrecognised extension, so a new kind of file in the build
    // fails here until content_type_for knows it.
    EXPECT_NE(response->content_type, "application/octet-stream") << entry.key;
  }
}

// First checks that what the document refers to was unpacked, then that each unpacked body gives
// the same answer as the table. A difference would make a page depend on which route served it.
TEST(PageRequests, WhatWasUnpackedAheadAnswersAsTheTableDoes) {
  const UnpackedAssets unpacked = unpack_document_assets(embedded_assets());
  // The document's module script and its style sheet are what its first load waits for.
  const std::string document = file_bytes(fs::path(HT_UI_DIST) / "index.html");
  for (const std::regex& tag : {std::regex(R"re(<script type="module"[^>]* src="([^"]+)")re"),
                                std::regex(R"re(<link rel="stylesheet"[^>]* href="([^"]+)")re")}) {
    // The match refers into the searched string, so document has to outlive it.
    std::smatch named;
    ASSERT_TRUE(std::regex_search(document, named, tag)) << document;
    EXPECT_TRUE(unpacked.contains(named[1].str())) << named[1];
  }
  ASSERT_TRUE(unpacked.contains("/index.html"));
  for (const auto& [key, body] : unpacked) {
    // The same request is made with and without the unpacked set; the second has only the table to
    // draw on. The document is among the keys, so the inserted head is compared too.
    const auto ahead = answer_page_request(embedded_assets(), key, kHead, unpacked);
    const auto asked = answer_page_request(embedded_assets(), key, kHead);
    ASSERT_TRUE(ahead.ok() && asked.ok()) << key;
    EXPECT_EQ(ahead->key, asked->key);
    EXPECT_EQ(ahead->content_type, asked->content_type);
    EXPECT_EQ(ahead->body, asked->body) << key;
  }
}

TEST(PageRequests, ContentTypesFollowTheFileKind) {
  // The ".js.map" case shows that the last extension decides: a source map is JSON, not
  // JavaScript. The ".bin" case covers the type for unknown kinds.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-AbCd_123.js", "text/javascript"},
      {"/assets/index-AbCd_123.js.map", "application/json"},
      {"/assets/index-AbCd_123.css", "text/css"},
      {"/assets/inter-latin-400-normal-AbCd_123.woff2", "font/woff2"},
      {"/assets/inter-latin-400-normal-AbCd_123.woff", "font/woff"},
      {"/assets/order-filled-AbCd_123.mp3", "audio/mpeg"},
      {"/assets/app-logo-AbCd_123.png", "image/png"},
      {"/assets/blob-AbCd_123.bin", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(PageHead, IsEscapedAndPlacedFirstInTheHead) {
  // The insertion goes directly after the opening head tag, ahead even of the charset declaration.
  EXPECT_EQ(with_head("<html><head><meta charset=\"UTF-8\"></head></html>", "<x>"),
            "<html><head><x><meta charset=\"UTF-8\"></head></html>");
  // Both values sit in double-quoted attributes, so double quotes, angle brackets and ampersands
  // are escaped. Single quotes stay as they are, as the 'self' of the appended script-src rule
  // shows.
  EXPECT_EQ(document_head("img-src \"x\" <y> & z", "{\"a\":\"<b>\"}"),
            "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src &quot;x&quot; "
            "&lt;y&gt; &amp; z; script-src 'self'\"><meta name=\"ht-origins\" "
            "content=\"{&quot;a&quot;:&quot;&lt;b&gt;&quot;}\">");
}

}  // namespace
}  // namespace ht::assets_test

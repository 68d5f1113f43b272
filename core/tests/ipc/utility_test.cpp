/*
 * Checks two small helpers: reading the language the installer left in lang.txt, and opening a web
 * address in the user's browser. The browser part is tested in two layers, first the check on the
 * address and then the launch of an opener program. A shell script in a temporary directory plays
 * the opener and records what it was given.
 */
#include "ipc/utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace ht::ipc::utility_test {
namespace {

namespace fs = std::filesystem;

// A directory that lives as long as the object. The name holds only the process id, so two objects
// alive at once would share one directory, and the first to go would delete the other's files.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("ht_util_" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    // Binary mode keeps the bytes as given. The file is closed when the statement ends, which
    // matters for the opener script: Linux refuses to run a file that is still open for writing.
    std::ofstream(path_ / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path path_;
};

// White space is cut from both ends and the rest must be exactly ru or en. " \t\r\nen\r\n" gives
// en, while RU and ru-RU give nothing, since neither case nor region is adjusted.
TEST(InstallerLanguage, OnlyTheExactChoiceSurroundedByWhiteSpaceCounts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ru\n", "ru"},
      {"en", "en"},
      {" \t\r\nen\r\n", "en"},
      {"\xe3\x80\x80ru\xc2\xa0", "ru"},  // ideographic and no-break spaces are white space
      {"RU", std::nullopt},
      {"ru-RU", std::nullopt},
      {"\xef\xbb\xbfru", std::nullopt},  // a byte-order mark is not white space
      {"r\xffu", std::nullopt},
      {"", std::nullopt},
      {"de", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    TempDir dir;
    dir.write("lang.txt", text);
    EXPECT_EQ(installer_language_in(dir.path()), expected) << text;
  }
  // The loop's last directory is already gone, so this one has no lang.txt: a missing file means
  // no choice, not an error.
  TempDir empty;
  EXPECT_EQ(installer_language_in(empty.path()), std::nullopt);
}

TEST(OpenExternal, AcceptsOnlyWebAddressesAsWritten) {
  for (const char* url : {"HTTPS://example.com", "Http://x", "ftp://example.com", "mailto:a@b.c",
                          "/relative/path", "file:///etc/passwd", "", " https://x"}) {
    const auto result = open_external(url);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error(), "only http(s) URLs are allowed");
  }
}

// The opener is a real program: the URL reaches it as one argument, never through a shell.
TEST(OpenExternal, HandsTheUrlUnchangedToTheOpenerAndReportsItsFailure) {
  TempDir dir;
  const auto opener = dir.path() / "opener";
  dir.write("opener",
            "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/got\"\n"
            "[ \"$1\" = 'http://fail' ] && exit 4\nexit 0\n");
  ::chmod(opener.c_str(), 0700);
  // A shell would split this at the space and expand the $() and the backticks. The "1|" expected
  // below shows that it arrived whole, as one argument.
  const std::string url = "http://example.com/a b?q=$(touch pwned);x='1'&y=`id`";
  ASSERT_TRUE(open_with({{opener.string()}}, url).ok());
  EXPECT_EQ(dir.read("got"), "1|" + url);
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

  const auto failed = open_with({{opener.string()}}, "http://fail");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "cannot open the default browser: " + opener.string() + " exited with status 4");

  // Each inner list is one candidate command. When no candidate can be found, the error names them
  // both.
  const auto missing = open_with({{"ht-no-such-opener"}, {"ht-nor-this-one"}}, "http://x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "cannot open the default browser: neither ht-no-such-opener nor ht-nor-this-one is "
            "installed");
}

}  // namespace
}  // namespace ht::ipc::utility_test

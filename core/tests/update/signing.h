#pragma once

// Minisign signing for the updater's tests: a key pair made at test time with libsodium, and
// signature files written as the minisign tool writes them.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace ht::update::testing_keys {

// A folder of this test alone: ctest runs the tests of one suite side by side, in processes of
// their own, so a fixed name would let one test's set-up delete another's program file.
inline std::filesystem::path scratch_dir(std::string_view what) {
  return std::filesystem::path(::testing::TempDir()) /
         fmt::format("{}-{}-{}", what, ::getpid(),
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A minisign key pair made at test time, signing as the minisign tool does.
struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 8> id{};

  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // The configured form: base64 of the whole public key file.
  std::string configured_public_key() const {
    const std::string line = b64("Ed" + bytes_of(id.data(), id.size()) + bytes_of(pk.data(), 32));
    return b64("untrusted comment: minisign public key\n" + line + "\n");
  }

  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return bytes_of(sig.data(), sig.size());
  }

  // The signature file's text; "ED" signs the BLAKE2b-512 digest of the data.
  std::string signature_file(std::string_view data, bool prehashed) const {
    std::string message(data);
    if (prehashed) {
      std::array<unsigned char, 64> digest{};
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message = bytes_of(digest.data(), digest.size());
    }
    const std::string sig = detached(message);
    const std::string trusted = "timestamp:1765700000\tfile:halvern-terminal\thashed";
    return "untrusted comment: signature from minisign secret key\n" +
           b64(std::string(prehashed ? "ED" : "Ed") + bytes_of(id.data(), id.size()) + sig) +
           "\ntrusted comment: " + trusted + "\n" + b64(detached(sig + trusted)) + "\n";
  }
};

inline std::string description(std::string_view version, std::string_view url,
                               std::string_view signature,
                               std::string_view notes = "Fixes:\n- one") {
  return fmt::format(R"({{"version":"{}","notes":{},"pub_date":"2026-12-14T10:00:00Z",)"
                     R"("url":"{}","signature":"{}"}})",
                     version, boost::json::serialize(boost::json::string(notes)), url, signature);
}

}  // namespace ht::update::testing_keys

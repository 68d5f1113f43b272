/*
 * Decodes minisign key and signature texts and checks data against them with libsodium. Both
 * readers split the text into lines, decode the base64 ones and insist on exact byte lengths
 * before copying fields out by offset. Verification then goes from the cheap checks to the costly
 * ones: format, key id, signature of the data, and last the global signature that ties the comment
 * to it.
 */
#include "update/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <vector>

namespace ht::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure. The static
// runs it once, also when several threads arrive together.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a text, without their line feeds and a carriage return before them.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line feed adds no empty line:
  // "a\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for the decoded bytes, rounded up: a 56-character key line gets 45 bytes and fills 42 of
  // them.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so `end` must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // Minisign shows the id as a little-endian 64-bit number.
  std::string text;
  // The last byte is printed first: an id of 01 followed by seven zero bytes reads
  // 0000000000000001.
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

Result<MinisignKey> read_public_key(std::string_view file_text) {
  const Error bad = fail("the update key is not a minisign public key");
  std::optional<std::string_view> key_line;
  for (auto line : lines_of(file_text)) {
    // The first line that is neither blank nor a comment decides, which is why a bare key line
    // works too.
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  if (!key_line) return bad;
  const auto raw = base64_decode(*key_line);
  // 2 bytes of algorithm, 8 of id and 32 of key make 42; the copies below rely on this length.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return bad;
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, key.id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view data,
                       std::string_view signature_file) {
  if (!sodium_ready()) return fail("the signature check is not available (libsodium)");
  const Error bad = fail("the update's signature is not a minisign signature");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return bad;
  }
  const auto signature = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 2 + 8 + 64 = 74 bytes for the signature line, and a bare 64-byte signature for the global one.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) return bad;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return bad;

  std::array<std::uint8_t, 8> id{};
  std::memcpy(id.data(), signature->data() + 2, id.size());
  if (id != key.id) {
    return fail(fmt::format("the update is signed with another key ({}, expected {})",
                            key_id_text(id), key_id_text(key.id)));
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  // BYTES_MAX is 64, the BLAKE2b-512 length that "ED" signatures are made over; another digest
  // size would make them all fail.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_size = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(sig, message, message_size, key.key.data()) != 0) {
    return fail("the update's signature does not verify");
  }
  // The global signature covers the signature and the trusted comment's text.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  // The prefix is not part of what was signed, and lines_of has already removed a carriage return
  // that would change the bytes.
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("the update signature's trusted comment does not verify");
  }
  return ok_status();
}

}  // namespace ht::update

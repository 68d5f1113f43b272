#include "service/accounts/key_seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ht::service {

static_assert(crypto_secretbox_KEYBYTES == 32);

namespace {

std::string os_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Reads exactly `size` bytes; false on a short file or a read error.
bool read_all(int fd, unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const auto n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  unsigned char extra = 0;
  return ::read(fd, &extra, 1) == 0;
}

}  // namespace

Result<KeySeal> KeySeal::open(const std::filesystem::path& file) {
  if (sodium_init() < 0) return fail("cannot start libsodium");
  KeySeal seal;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    // A new key: written to a private temporary sibling, flushed, then renamed into place, so
    // that a crash never leaves a half-written key that would make every sealed row unreadable.
    crypto_secretbox_keygen(seal.key_.data());
    auto temporary = file;
    temporary += ".new";
    const int out =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return fail(os_error("cannot create the key file"));
    const bool written = ::write(out, seal.key_.data(), seal.key_.size()) ==
                             static_cast<ssize_t>(seal.key_.size()) &&
                         ::fsync(out) == 0;
    ::close(out);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
      ::unlink(temporary.c_str());
      return fail(os_error("cannot write the key file"));
    }
    return seal;
  }
  if (fd < 0) return fail(os_error("cannot open the key file"));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
    ::close(fd);
    return fail("the key file must be readable by this user only (mode 0600)");
  }
  const bool read = read_all(fd, seal.key_.data(), seal.key_.size());
  ::close(fd);
  if (!read) return fail("the key file must hold exactly 32 bytes");
  return seal;
}

std::string KeySeal::seal(std::string_view plain) const {
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        box.data(), key_.data());
  std::string hex(box.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), box.data(), box.size());
  hex.pop_back();
  return hex;
}

Result<std::string> KeySeal::unseal(std::string_view sealed) const {
  std::vector<unsigned char> box(sealed.size() / 2);
  std::size_t size = 0;
  if (sodium_hex2bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &size,
                     nullptr) != 0 ||
      size != box.size() || size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return fail("a stored key is damaged");
  }
  std::string plain(size - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), box.data() + crypto_secretbox_NONCEBYTES,
          size - crypto_secretbox_NONCEBYTES, box.data(), key_.data()) != 0) {
    return fail("a stored key cannot be opened with this service's key file");
  }
  return plain;
}

}  // namespace ht::service

/*
 * Draws 16 bytes from getrandom, stamps the UUID version and variant bits into them and prints
 * them as hex; the dashed form is cut from those same 32 digits.
 */
#include "text/random_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace docextract::text {
namespace {

std::array<unsigned char, 16> uuid4_bytes() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes after the bytes already filled.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Не удалось получить случайные данные от системы");
    }
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

}  // namespace

std::string uuid4_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : uuid4_bytes()) {
    // High nibble first: 0x4F becomes "4f".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string uuid4_string() {
  std::string hex = uuid4_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace docextract::text

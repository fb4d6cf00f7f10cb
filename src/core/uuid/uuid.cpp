/*
 * Makes, reads and writes 16-byte identifiers: random() and parse() fill the bytes, and string()
 * turns them into text that parse() accepts.
 */
#include "core/uuid/uuid.hpp"

#include "core/text/ascii.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace tavimond {
namespace {

// Text positions of the hyphens, which follow bytes 4, 6, 8 and 10, the indexes string() tests.
constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};

}  // namespace

Uuid Uuid::random() {
  Uuid uuid;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from the
  // bytes already filled.
  while (filled < uuid.bytes_.size()) {
    const ssize_t n = ::getrandom(uuid.bytes_.data() + filled, uuid.bytes_.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read random bytes");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Keeps the low four bits: 0xAB becomes 0x4B.
  uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF.
  uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3]) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = text::hexDigitValue(text[i]);
    // Each group has an even number of digits, so i + 1 stays within the 36 characters.
    const int low = text::hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::string Uuid::string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace tavimond

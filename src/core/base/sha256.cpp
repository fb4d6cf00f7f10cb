/*
 * Wraps an OpenSSL digest context that takes input from construction on: update feeds it, and
 * digest finalises it and sets it up again. A moved-from object has no context and may only be
 * assigned to or destroyed.
 */
#include "core/base/sha256.hpp"

#include <openssl/evp.h>

#include <system_error>

namespace tavimond {

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "SHA-256 is unavailable");
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(context_.get(), data, size);
}

std::array<unsigned char, 32> Sha256::digest() {
  std::array<unsigned char, 32> out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), out.data(), &length);
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  return out;
}

std::string Sha256::toHex(const std::array<unsigned char, 32>& digest) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The high four bits come first: byte 0x3A becomes '3' and then 'a'.
    text[2 * i] = hexDigits[digest[i] >> 4];
    text[2 * i + 1] = hexDigits[digest[i] & 0xF];
  }
  return text;
}

std::string Sha256::hexDigestOf(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hexDigest();
}

}  // namespace tavimond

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

std::string Sha256::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text += hexDigits[digest[i] >> 4];
    text += hexDigits[digest[i] & 0xF];
  }
  return text;
}

std::string Sha256::hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hexDigest();
}

}  // namespace tavimond

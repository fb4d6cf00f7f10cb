/*
 * Hashes the whole input in one EVP_Digest call and treats a failure and a length other than 16 as
 * the same error.
 */
#include "core/base/md5.hpp"

#include <openssl/evp.h>

#include <system_error>

namespace tavimond {

std::array<unsigned char, 16> md5Of(std::string_view bytes) {
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "MD5 is unavailable");
  }
  return digest;
}

}  // namespace tavimond

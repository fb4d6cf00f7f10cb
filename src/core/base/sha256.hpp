#pragma once

// SHA-256 by OpenSSL's EVP interface: an incremental digest and a one-call form. Digests are written
// as 64 lower-case hexadecimal digits, two per byte in digest order. The one SHA-256 of the project:
// model files, report rows and photo content hashes all go through it.

#include <array>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tavimond {

class Sha256 {
 public:
  // Throws std::system_error when the digest cannot be set up (out of memory).
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Finishes the digest and starts a new, empty one, so that one object can hash many texts.
  std::array<unsigned char, 32> digest();
  std::string hexDigest() { return toHex(digest()); }

  // 64 lower-case hexadecimal digits of a digest.
  static std::string toHex(const std::array<unsigned char, 32>& digest);

  // The digest of `bytes` in one call.
  static std::string hexDigestOf(std::string_view bytes);

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

}  // namespace tavimond

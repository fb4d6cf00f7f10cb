#pragma once

// SHA-256 by OpenSSL's EVP interface: an incremental digest and a one-call form. Digests are written
// as 64 lower-case hexadecimal digits, two per byte in digest order. The one SHA-256 of the project:
// model files, report rows and photo content hashes all go through it.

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
  // Finishes the digest; the object is spent afterwards.
  std::string hexDigest();

  // The digest of `bytes` in one call.
  static std::string hex(std::string_view bytes);

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

}  // namespace tavimond

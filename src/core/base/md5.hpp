#pragma once

// MD5 by OpenSSL's EVP interface, for formats that name it: Photoshop keeps the MD5 of a file's IPTC
// block beside the block, so that readers can tell whether the block was changed without it. Never
// for anything that must resist tampering.

#include <array>
#include <string_view>

namespace tavimond {

// The 16-byte digest of `bytes`. Throws std::system_error when the digest cannot be made (out of
// memory).
std::array<unsigned char, 16> md5Of(std::string_view bytes);

}  // namespace tavimond

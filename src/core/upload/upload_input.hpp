#pragma once

// The checks every transfer runs before it starts a child program, so that no user-entered host,
// user name, password, folder or file name can change what the child is asked to do. Each check
// throws TransportError(invalidInput) with the detail of the first rule that fails.
//
// A host must be an IPv4 dotted quad, a bare IPv6 literal ("::1", no brackets) or a name of ASCII
// letters, digits, dots and hyphens that does not begin with a hyphen: anything else (a colon in a
// name, "h:x", "[::1]", a control character) could be read by sftp as a remote path or by curl as
// part of the URL.

#include <optional>
#include <string_view>

#include "core/upload/upload_connection.hpp"

namespace tavimond::UploadInput {

// True when a scalar of the text is below U+0020 or is U+007F (U+0080..U+009F do not count).
bool hasControlCharacters(std::string_view text);

void validate(const UploadConnection& connection);

// `folder` is "/"-separated and relative to the login folder; `name`, when given, one file name.
void validateRemote(std::string_view folder, std::optional<std::string_view> name = std::nullopt);

}  // namespace tavimond::UploadInput

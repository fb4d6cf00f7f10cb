#pragma once

// What curl is told, as a configuration text for its standard input ("-q -K -"): the URL, the login
// and the options. Nothing of it travels on curl's command line, so the password never shows in
// the process list and no user text can become an option. Lines are joined by line feeds, with one
// after the last; a value that is user data is written by `quote`.
//
// Every request has "globoff" (the local file's path and the URL are taken as they are: "[2024] Rome"
// or "g[1-2].jpg" is no pattern of several files) and "verbose": the session's trace on standard
// error carries the server's own replies, by which failures are told apart (ExitMapping). The trace
// also echoes what curl sent, the password included: the transport drops those lines as they come.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload/upload_connection.hpp"

namespace tavimond::CurlConfig {

// A value in double quotes; backslash, quotation mark, tab, line feed, carriage return and vertical
// tab are escaped, everything else is kept.
std::string quote(std::string_view value);

// Percent-encodes one URL path part: every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper case).
std::string encode(std::string_view part);

// "ftp://host:21/a/b/" for a folder, "ftp://host:21/a/b/name" for a file; "ftps" for implicit
// TLS; an IPv6 host in brackets.
std::string url(const UploadConnection& connection, std::string_view folder,
                std::optional<std::string_view> name = std::nullopt);

std::vector<std::string> common(const UploadConnection& connection, const std::string& url);

// The upload and then, in the same run over the same connection, the size request of `head`
// (without "silent", which would also silence the upload's progress bar).
std::string upload(const UploadConnection& connection, std::string_view folder, std::string_view name,
                   std::string_view localPath);
std::string head(const UploadConnection& connection, std::string_view folder, std::string_view name);
std::string list(const UploadConnection& connection, std::string_view folder, bool namesOnly);
// Logs in, changes to the folder and deletes the file `name` in it.
std::string remove(const UploadConnection& connection, std::string_view folder, std::string_view name);

}  // namespace tavimond::CurlConfig

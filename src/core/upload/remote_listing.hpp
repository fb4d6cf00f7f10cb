#pragma once

// Reading what servers answer: a long directory listing ("-rw-r--r-- 1 ftp ftp 5242880 Mar 3 14:07
// photo.jpg") and curl's header output of a size request ("Content-Length: 123").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavimond::RemoteListing {

// (name, size) of every line that reads as a long-listing entry, folders and links included, in
// the listing's order; other lines, and sizes past a signed 64-bit integer, are skipped. The name is
// everything after the one space that follows the time or year, leading and trailing spaces kept.
std::vector<std::pair<std::string, std::int64_t>> parse(std::string_view listing);

// The sizes by name of a listing that reads whole: every line is an entry, empty, or a "total N" line.
// Nothing when a line reads as no entry (a listing in another format would hide files).
std::optional<std::map<std::string, std::int64_t>> parseWhole(std::string_view listing);

std::optional<std::int64_t> contentLength(std::string_view headers);

// Whether a listing of its folder can be trusted to show a file named `name`: not a name that servers
// hide (".dot.jpg"), that begins or ends with white space (which some listings trim), that holds
// " -> " (read as a link) or that is not UTF-8 (listings are read as UTF-8). Such a name is asked
// about on its own.
bool shows(std::string_view name);

// Whether a name read from a listing is `name`. Listings are read as UTF-8, so a name in another
// encoding comes back with U+FFFD in place of what does not read: it is compared in that form (a
// listing of one file names only that file).
bool sameName(std::string_view listed, std::string_view name);

// The text split at carriage returns and line feeds, empty pieces kept.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace tavimond::RemoteListing

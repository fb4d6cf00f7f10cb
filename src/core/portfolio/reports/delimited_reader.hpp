#pragma once

// Reads an agency report, delimited text, into a RawTable. It knows nothing of agencies or columns.
//
// Encodings: UTF-16 with a byte-order mark (either order); otherwise UTF-8 (a leading EF BB BF is
// dropped) or, when the bytes are not UTF-8, Windows-1252 (whose five unassigned bytes 81, 8D, 8F, 90
// and 9D make the file not text). Bytes that look binary in their first 8192 (a 00 byte, or more
// than 2 % control bytes) are not text; UTF-16 with a mark is not tested so.
//
// The delimiter is ",", TAB or ";", chosen from at most the first 12 rows within the first 32,768
// scalars: the one whose most common cell count (at least 2) covers the largest share of rows, a
// tie going to the larger count, then to the earlier candidate. Quoted values may hold delimiters,
// doubled quotes and line breaks; a quote opens a quoted value only at the very start of a field.
// LF, CR LF and a lone CR each end one line, inside quoted values too.
//
// Failures: PortfolioError::empty (no bytes, nothing but blanks, or no row), notText, and for
// reading a file notAFile (anything but a regular file: a FIFO or a device is refused, never waited
// on), tooLarge (a file over kMaxFileBytes) and the system's std::system_error when the file cannot be
// read. Text that ends inside a quoted value loses its last row and gets kCutOffWarning.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/portfolio/reports/raw_table.hpp"

namespace tavimond::DelimitedReader {

inline constexpr std::int64_t kMaxFileBytes = 256LL * 1024 * 1024;
inline constexpr std::size_t kBinaryTestBytes = 8192;
inline constexpr std::size_t kSniffScalars = 32768;
inline constexpr const char* kCutOffWarning =
    "The file ends inside a quoted value, so it looks cut off. The last row was ignored.";

struct Parsed {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::int64_t> rowNumbers;
  bool unterminatedQuote = false;
};

// The bytes of a report file, read whole after its kind, its size and its first 8192 bytes passed.
std::string readBytes(const std::filesystem::path& file);
// read() of readBytes().
RawTable readFile(const std::filesystem::path& file);
RawTable read(std::string_view data);

// Bytes to UTF-8 text, returned as decoded (untrimmed).
std::string decode(std::string_view data);
bool looksBinary(std::string_view bytes);
// The text itself; throws empty when it holds nothing but blanks, line breaks and U+FEFF.
std::string_view nonBlank(std::string_view text);
// ',', '\t' or ';'.
char sniff(std::string_view text);
// Splits UTF-8 text into rows of trimmed cells, stopping after maxRows rows.
Parsed parse(std::string_view text, char delimiter,
             std::size_t maxRows = std::numeric_limits<std::size_t>::max());

}  // namespace tavimond::DelimitedReader

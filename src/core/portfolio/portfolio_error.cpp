/*
 * Builds the portfolio's errors, one factory for each case: it picks the case, the general error
 * kind and the user's sentence, then stores the values that callers may query. The cases share
 * fields: text_ holds the database message, the mapping sentence or a file name, and found_ holds
 * a schema version or a size limit. Check kind() before reading a value, since an accessor of
 * another case returns the shared field or its default.
 */
#include "core/portfolio/portfolio_error.hpp"

namespace tavimond {

// The result code and the statement go into the detail text, apart from the sentence for the user.
// The sentence is built before message and sql are moved from; the other order would lose their
// text.
PortfolioError PortfolioError::sqlite(std::int32_t code, std::string message, std::string sql) {
  PortfolioError error(Kind::sqlite, ErrorKind::io, "The portfolio database reported: " + message,
                       "SQLite result code " + std::to_string(code) + " in: " + sql);
  error.code_ = code;
  error.text_ = std::move(message);
  error.sql_ = std::move(sql);
  return error;
}

PortfolioError PortfolioError::newerSchema(std::int64_t found, std::int64_t supported) {
  PortfolioError error(Kind::newerSchema, ErrorKind::unsupported,
                       "The portfolio database was made by a newer Tavimond (schema " +
                           std::to_string(found) + ", this one reads up to " + std::to_string(supported) +
                           "). Update Tavimond.");
  error.found_ = found;
  error.supported_ = supported;
  return error;
}

// The base class receives the text by reference first, and only then is it moved into text_.
PortfolioError PortfolioError::badMapping(std::string text) {
  PortfolioError error(Kind::badMapping, ErrorKind::invalidInput, text);
  error.text_ = std::move(text);
  return error;
}

// Carries no values, so any two errors of this case compare equal.
PortfolioError PortfolioError::empty() {
  return PortfolioError(Kind::empty, ErrorKind::invalidInput, "The file is empty.");
}

PortfolioError PortfolioError::notText() {
  return PortfolioError(Kind::notText, ErrorKind::unsupported,
                        "This is not a text file. Download the CSV export again from the agency.");
}

PortfolioError PortfolioError::noRows() {
  return PortfolioError(Kind::noRows, ErrorKind::invalidInput, "The file has a header but no data rows.");
}

PortfolioError PortfolioError::unrecognized() {
  return PortfolioError(Kind::unrecognized, ErrorKind::unsupported,
                        "Tavimond does not recognise this file's columns. Choose the columns yourself.");
}

// Whole megabytes are shown, rounded down: a limit of 1572864 bytes reads "1 MB". The detail and
// limitBytes() keep the exact number.
PortfolioError PortfolioError::tooLarge(std::string fileName, std::int64_t limitBytes) {
  PortfolioError error(Kind::tooLarge, ErrorKind::tooLarge,
                       "The file " + fileName + " is larger than " +
                           std::to_string(limitBytes / (1024 * 1024)) +
                           " MB, more than a report file holds. Choose the agency's CSV export.",
                       "limit " + std::to_string(limitBytes) + " bytes");
  error.text_ = std::move(fileName);
  error.found_ = limitBytes;
  return error;
}

PortfolioError PortfolioError::notAFile(std::string fileName) {
  PortfolioError error(Kind::notAFile, ErrorKind::unsupported,
                       fileName + " is not an ordinary file. Choose the agency's CSV export.");
  error.text_ = std::move(fileName);
  return error;
}

}  // namespace tavimond

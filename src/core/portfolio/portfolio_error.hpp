#pragma once

// The one error type of the portfolio: reading report files, importing them and the portfolio
// database. what() is the sentence shown to the user; the case and its values say what happened.
//
//   sqlite        the database engine failed: its result code, its message and the statement (or a
//                 word such as "open"); only the message is shown
//   newerSchema   the database file was made by a newer version of the program
//   badMapping    the user's column choice cannot work; the sentence is the text given
//   empty         the report file holds nothing but blanks
//   notText       the report file is not text
//   noRows        a header without data rows (no operation raises it today)
//   unrecognized  no single known report layout fits the file
//   tooLarge      the report file is larger than the reader takes: its name and the limit in bytes
//   notAFile      the chosen report is not a regular file (a folder, a FIFO, a device): its name

#include <cstdint>
#include <string>

#include "core/base/error.hpp"

namespace tavimond {

class PortfolioError : public Error {
 public:
  enum class Kind {
    sqlite,
    newerSchema,
    badMapping,
    empty,
    notText,
    noRows,
    unrecognized,
    tooLarge,
    notAFile
  };

  static PortfolioError sqlite(std::int32_t code, std::string message, std::string sql);
  static PortfolioError newerSchema(std::int64_t found, std::int64_t supported);
  static PortfolioError badMapping(std::string text);
  static PortfolioError empty();
  static PortfolioError notText();
  static PortfolioError noRows();
  static PortfolioError unrecognized();
  static PortfolioError tooLarge(std::string fileName, std::int64_t limitBytes);
  static PortfolioError notAFile(std::string fileName);

  Kind kind() const { return portfolioKind_; }
  // The user description; the same text as what().
  std::string errorDescription() const { return what(); }

  // sqlite: the engine's result code, its message and the statement text.
  std::int32_t code() const { return code_; }
  const std::string& message() const { return text_; }
  const std::string& sql() const { return sql_; }
  // newerSchema: the version found in the file and the newest this program reads.
  std::int64_t found() const { return found_; }
  std::int64_t supported() const { return supported_; }
  // badMapping: the sentence. tooLarge, notAFile: the file name.
  const std::string& text() const { return text_; }
  // tooLarge: the largest size read, in bytes.
  std::int64_t limitBytes() const { return found_; }

  // Equal when the cases and all their values are equal.
  bool operator==(const PortfolioError& other) const {
    return portfolioKind_ == other.portfolioKind_ && code_ == other.code_ && text_ == other.text_ &&
           sql_ == other.sql_ && found_ == other.found_ && supported_ == other.supported_;
  }

 private:
  PortfolioError(Kind kind, ErrorKind errorKind, const std::string& sentence, std::string detail = {})
      : Error(errorKind, sentence, std::move(detail)), portfolioKind_(kind) {}

  Kind portfolioKind_;
  std::int32_t code_ = 0;
  std::string text_;
  std::string sql_;
  std::int64_t found_ = 0;
  std::int64_t supported_ = 0;
};

}  // namespace tavimond

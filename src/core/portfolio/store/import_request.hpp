#pragma once

// How one report is to be applied, beyond its parsed rows: what identifies the file, which earlier
// import it replaces, how an undated file's amounts count, and when to stop.

#include <stop_token>
#include <string>

namespace tavimond {

// What an undated file's rows mean when they name the same sales as stored rows.
enum class UndatedAmounts {
  runningTotal,  // the file restates the amounts so far: its rows replace the stored ones
  newPeriod,     // the file covers a period of its own: its rows are added beside the stored ones
};

struct ImportRequest {
  std::string fileHash;         // SHA-256 of the file's bytes; empty when not known
  bool replaceEarlier = false;  // delete every earlier import of the same file hash first
  UndatedAmounts undated = UndatedAmounts::runningTotal;
  // The report's own date (yyyy-mm-dd), by which a decided status is weighed against the stored one;
  // empty to take the file's latest row date.
  std::string reportDate;
  std::stop_token stop;  // looked at between rows; a stop rolls the whole import back (Cancelled)
};

}  // namespace tavimond

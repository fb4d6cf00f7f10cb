#pragma once

// The steps that bring a portfolio database from one schema version to the next: the step at position
// n turns version n into n + 1, in one transaction with the new `PRAGMA user_version`. A step is a
// script and, for steps that change stored values rather than tables, a rewrite run after it.
//
//   0 to 1  photos, submissions and sales with their indexes
//   1 to 2  one row per imported report, and the import each sale came with
//   2 to 3  what each import read (the file's content hash and the reading of its rows)
//   3 to 4  dated sales keyed by their values (RowHasher), and the decisions that sales prove dated
//   4 to 5  dated sales keyed again: by the asset id without title and file name, texts in normal form

#include <span>

namespace tavimond {
class SQLiteDatabase;
}

namespace tavimond::portfolio {

struct Migration {
  const char* script;
  void (*rewrite)(SQLiteDatabase& db);  // may be null
};

std::span<const Migration> migrations();

}  // namespace tavimond::portfolio

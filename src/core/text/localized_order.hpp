#pragma once

// The order in which file managers list names: the user's collation locale, letter case and accents
// below the primary difference ignored at secondary strength, runs of digits compared by value
// ("IMG_2" before "IMG_10").
//
// The collation locale is the first non-empty of LC_ALL, LC_COLLATE and LANG ("de_DE.UTF-8" names
// German); none, "C" or "POSIX" give the root collation. ICU's own default locale follows
// LC_MESSAGES, which says nothing about sorting, so it is not used.
//
// An order is immutable after construction and may be used from several threads at once.

#include <memory>
#include <string>
#include <string_view>

namespace tavimond::text {

class LocalizedOrder {
 public:
  // The collation locale named by the environment.
  LocalizedOrder();
  // An ICU locale identifier ("en_US"); the empty text is the root collation.
  explicit LocalizedOrder(std::string_view locale);
  ~LocalizedOrder();
  LocalizedOrder(const LocalizedOrder&) = delete;
  LocalizedOrder& operator=(const LocalizedOrder&) = delete;

  // The ICU locale identifier for the environment's collation locale, as described above.
  static std::string environmentLocale();

  // A byte string whose plain byte order is this order; make it once per item when sorting many.
  std::string sortKey(std::string_view text) const;
  bool operator()(std::string_view a, std::string_view b) const;

 private:
  struct Impl;
  std::unique_ptr<const Impl> impl_;
};

}  // namespace tavimond::text

#pragma once

// ICU regular expressions over UTF-8 text. Positions are UTF-8 byte offsets into the searched text.
// std::regex is never used: its syntax and Unicode handling differ from ICU's.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::text {

class Regex {
 public:
  enum Flag : unsigned {
    kNone = 0,
    kCaseInsensitive = 1u << 0,
    kDotMatchesLineSeparators = 1u << 1,
    kAnchorsMatchLines = 1u << 2,
    kAllowCommentsAndWhitespace = 1u << 3,
  };

  struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool matched = false;
  };

  struct Match {
    std::vector<Group> groups;  // groups[0] is the whole match
    std::string_view text;      // the searched text
    std::string group(std::size_t index) const;
    std::size_t begin() const { return groups[0].begin; }
    std::size_t end() const { return groups[0].end; }
  };

  // Throws std::invalid_argument when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  std::optional<Match> firstMatch(std::string_view text, std::size_t from = 0) const;
  std::vector<Match> allMatches(std::string_view text) const;
  bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
  // Replaces every match with `replacement`, in which $N names group N (ICU template syntax).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavimond::text

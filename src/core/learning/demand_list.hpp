#pragma once

// What buyers search for at an agency: the terms of an imported buyer-search list with their summed
// weights. From it come the weights of single words and the searches under which a photo could be
// found but which it does not carry as keywords yet.
//
// Terms are normalized keywords of at least three characters, stored in canonically composed form
// (NFC) so that canonically equivalent terms sum into one.

#include "core/learning/reference_time.hpp"
#include "core/learning/text_map.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct DemandList {
  std::string source;                                   // the imported file's name
  ReferenceTime imported = ReferenceTime::unixEpoch();  // when the list was parsed
  TextMap<double> terms;                                // term -> summed weight

  bool operator==(const DemandList&) const = default;

  bool isEmpty() const { return terms.empty(); }

  // Each word's total weight over the terms that contain it (once per term).
  TextMap<double> wordWeights() const;

  // Up to `limit` terms of two words or more, heaviest first, made only of words of the keywords and
  // the title and not already a keyword.
  std::vector<std::string> matchingSearches(const std::vector<std::string>& keywords, std::string_view title,
                                            std::int64_t limit) const;

  // The words of a text: lower-cased, cut at every character that is neither a letter nor a digit,
  // pieces of at least three characters, in order, repeats included.
  static std::vector<std::string> words(std::string_view text);

  // Reads the text of a buyer-search list: one term per line, comma- or tab-separated, with an
  // optional count (1 when missing). Never fails: lines without a term are skipped.
  static DemandList parse(std::string_view text, std::string_view source);
  // The cells of one comma-separated line; double quotes group, two in a row inside quotes give one.
  static std::vector<std::string> csvCells(std::string_view line);
  // The text of a buyer-search list file: UTF-8 (a leading byte order mark dropped), or ISO Latin 1
  // when the bytes are not UTF-8.
  static std::string decodeFile(std::string_view bytes);
  // parse() of the file's decoded text with the file name as source; throws std::system_error when
  // the file cannot be read.
  static DemandList importFile(const std::filesystem::path& file);

  // demand.json: sorted keys, no added white space, "imported" in seconds since 1 January 2001.
  // decode() throws LearningFileError when a required member is missing or of the wrong type, a
  // number is not finite, or the bytes are not JSON.
  std::string encoded() const;
  static DemandList decode(std::string_view bytes);
};

}  // namespace tavimond

#pragma once

// Finds the portfolio photo that a report row means, from what the row tells: the agency's asset id,
// a file name, a title. Built from the portfolio's photos and submissions for one import or re-match
// and updated while it runs.
//
// Rules, tried in order:
//   1. asset: the agency and asset id (both compared lower-cased) of a known submission or sale;
//   2. name: the row's name keys in order (full name, stem, folded stem, folded stem without copy
//      suffixes such as "-edit" or " (2)"), each compared with the same kind of key of the photos; a
//      key filed under several photos is passed over;
//   3. title: the folded title, when it has more than 5 characters and names exactly one photo.
// A photo already known under another asset id at the row's agency is never taken by name or title.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/portfolio/store/portfolio_rows.hpp"

namespace tavimond {

class MatchIndex {
 public:
  enum class How { asset, name, title };
  struct Match {
    std::int64_t photoID = 0;
    How how = How::asset;
    friend bool operator==(const Match&, const Match&) = default;
  };

  MatchIndex() = default;
  MatchIndex(const std::vector<PortfolioPhoto>& photos, const std::vector<Submission>& submissions);

  // The lower-case extensions of media files, which a stem leaves out.
  static const std::vector<std::string>& mediaExtensions();
  // The four name keys of a file name (see above); empty for a name without a last component.
  static std::vector<std::string> nameKeys(std::string_view name);
  // Case and diacritics folded, then only letters and numbers kept.
  static std::string alnum(std::string_view text);

  void add(std::int64_t id, std::string_view fileName, std::string_view title);
  void addAsset(std::string_view agency, std::string_view assetID, std::int64_t photoID);
  std::optional<Match> match(std::string_view agency, std::string_view assetID, std::string_view fileName,
                             std::string_view title) const;

 private:
  // The photos filed under one key: the first one, and whether another one has been filed too.
  struct Filed {
    std::int64_t photoID = 0;
    bool several = false;
  };
  using Keyed = std::unordered_map<std::string, Filed>;

  static void file(Keyed& map, std::string key, std::int64_t id);
  static std::optional<std::int64_t> single(const Keyed& map, const std::string& key);
  bool fits(std::int64_t photoID, const std::string& agency, const std::string& assetID) const;

  std::unordered_map<std::string, std::int64_t> byAsset_{};  // "agency|asset", lower-cased
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::string>> assetsOfPhoto_{};
  Keyed byName_[4];  // one map per kind of name key
  Keyed byTitle_;
};

}  // namespace tavimond

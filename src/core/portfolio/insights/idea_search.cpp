#include "core/portfolio/insights/internal/idea_search.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/portfolio/insights/internal/similarity_floor.hpp"
#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

namespace tavimond::portfolio {
namespace {

// Photos searched as one piece of work; a portfolio of fewer photos is searched on the calling thread
// alone.
constexpr std::uint32_t kRangePhotos = 1024;
constexpr unsigned kMostThreads = 8;

// The texts ideas are ordered by: composed, so that canonically equivalent names sort alike.
std::string composed(const std::string& text) { return text::isAscii(text) ? text : text::nfc(text); }

// The order of ideas: best first by similarity, then by agency, then by file name, then as found.
class IdeaOrder {
 public:
  explicit IdeaOrder(const std::vector<IdeaAgency>& agencies) {
    for (const IdeaAgency& agency : agencies) keys_.push_back(composed(agency.name));
  }
  bool textsBefore(std::size_t agency, std::string_view name, std::size_t otherAgency,
                   std::string_view otherName) const {
    if (agency != otherAgency && keys_[agency] != keys_[otherAgency])
      return keys_[agency] < keys_[otherAgency];
    return name < otherName;
  }
  bool before(const FoundIdea& a, const FoundIdea& b) const {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    if (textsBefore(a.agency, a.name, b.agency, b.name)) return true;
    if (textsBefore(b.agency, b.name, a.agency, a.name)) return false;
    return a.found < b.found;
  }

 private:
  std::vector<std::string> keys_;
};

// The least similarity, as a fraction, that the `limit` best ideas of the whole search reach: the worst
// idea any one thread keeps among `limit` of its own.
class SharedFloor {
 public:
  void raise(std::uint64_t shared, std::uint64_t joined) {
    if (joined == 0 || joined > UINT32_MAX) return;
    std::uint64_t now = packed_.load(std::memory_order_relaxed);
    while (lower(now, shared, joined) &&
           !packed_.compare_exchange_weak(now, shared << 32 | joined, std::memory_order_relaxed)) {
    }
  }
  // Takes the place of `floor`'s fraction when higher; not strict, as ideas of another thread may rank
  // before this one's at the same similarity.
  void apply(SimilarityFloor& floor) const {
    const std::uint64_t now = packed_.load(std::memory_order_relaxed);
    const std::uint64_t shared = now >> 32, joined = now & UINT32_MAX;
    if (joined == 0 || (floor.joined != 0 && shared * floor.joined <= floor.shared * joined)) return;
    floor.shared = shared, floor.joined = joined, floor.strict = false;
  }

 private:
  static bool lower(std::uint64_t packed, std::uint64_t shared, std::uint64_t joined) {
    const std::uint64_t nowShared = packed >> 32, nowJoined = packed & UINT32_MAX;
    return nowJoined == 0 || nowShared * joined < shared * nowJoined;
  }
  std::atomic<std::uint64_t> packed_{0};  // shared << 32 | joined; 0 while no thread has `limit` ideas
};

// The best ideas one thread found, at most `limit`. Once there are `limit`, they are a heap with the
// worst at the front.
class BestIdeas {
 public:
  BestIdeas(std::uint64_t limit, const IdeaOrder& order) : limit_(limit), order_(order) {}

  // The least any idea must reach to be kept.
  SimilarityFloor floor(double least) const {
    SimilarityFloor floor{.least = least};
    if (heap_.size() < limit_) return floor;
    floor.shared = heap_.front().shared, floor.joined = heap_.front().joined;
    return floor;
  }
  // The least the idea of that agency, composed file name and order found must reach to be kept: as
  // much as the worst, and more when it would come after the worst at the same similarity.
  SimilarityFloor floor(double least, std::size_t agency, std::string_view name, std::uint64_t found) const {
    SimilarityFloor floor = this->floor(least);
    if (floor.joined != 0) floor.strict = !beforeWorst(agency, name, found);
    return floor;
  }
  // `idea` without its name, which is made only when the idea is kept. True when the worst idea kept
  // changed.
  bool offer(FoundIdea idea, std::string_view name) {
    const auto before = [this](const FoundIdea& a, const FoundIdea& b) { return order_.before(a, b); };
    if (heap_.size() < limit_) {
      idea.name = name;
      heap_.push_back(std::move(idea));
      if (heap_.size() < limit_) return false;
      std::make_heap(heap_.begin(), heap_.end(), before);
      return true;
    }
    const FoundIdea& worst = heap_.front();
    if (idea.similarity < worst.similarity) return false;
    if (idea.similarity == worst.similarity && !beforeWorst(idea.agency, name, idea.found)) return false;
    std::pop_heap(heap_.begin(), heap_.end(), before);
    idea.name = name;
    heap_.back() = std::move(idea);
    std::push_heap(heap_.begin(), heap_.end(), before);
    return true;
  }
  const FoundIdea& worst() const { return heap_.front(); }
  std::vector<FoundIdea> take() { return std::move(heap_); }

 private:
  // Whether an idea as similar as the worst comes before it.
  bool beforeWorst(std::size_t agency, std::string_view name, std::uint64_t found) const {
    const FoundIdea& worst = heap_.front();
    if (order_.textsBefore(agency, name, worst.agency, worst.name)) return true;
    if (order_.textsBefore(worst.agency, worst.name, agency, name)) return false;
    return found < worst.found;
  }

  std::uint64_t limit_;
  const IdeaOrder& order_;
  std::vector<FoundIdea> heap_{};
};

// One piece of work: the photos of a range never offered to an agency.
struct Range {
  std::size_t agency = 0;
  std::uint32_t from = 0, to = 0;  // photo positions
  std::uint64_t firstFound = 0;    // the order found of its first photo searched
};

class Search {
 public:
  explicit Search(const IdeaSearch& search) : search_(search), order_(search.agencies) {
    const std::vector<PortfolioPhoto>& photos = search.photos;
    names_.resize(photos.size());
    for (std::size_t p = 0; p < photos.size(); ++p)
      if (!text::isAscii(photos[p].fileName)) names_[p] = text::nfc(photos[p].fileName);
    makeRanges();
  }

  std::vector<FoundIdea> run() {
    std::size_t ranges = 0;
    for (const std::vector<Range>& agency : ranges_) ranges += agency.size();
    // A small portfolio is searched at once on the calling thread.
    const std::size_t threads =
        search_.photos.size() < kRangePhotos
            ? 1
            : std::min<std::size_t>(
                  {std::max(1u, std::thread::hardware_concurrency()), kMostThreads, ranges});
    {
      std::vector<std::jthread> others;
      try {
        for (std::size_t t = 1; t < threads; ++t) others.emplace_back([this, t] { work(t); });
      } catch (const std::system_error&) {
        // Fewer threads than asked for: those there are do the work.
      }
      work(0);
    }
    if (failure_) std::rethrow_exception(failure_);
    std::sort(found_.begin(), found_.end(),
              [this](const FoundIdea& a, const FoundIdea& b) { return order_.before(a, b); });
    if (found_.size() > search_.limit) found_.resize(search_.limit);
    return std::move(found_);
  }

 private:
  // The photos that may become ideas for an agency: at least two keywords, never offered there.
  std::vector<std::uint8_t> candidates(const IdeaAgency& agency) const {
    std::vector<std::uint8_t> offered(search_.photos.size(), 0), candidate(search_.photos.size(), 0);
    for (const std::uint32_t p : agency.offered) offered[p] = 1;
    for (std::size_t p = 0; p < candidate.size(); ++p)
      candidate[p] = search_.sets[p].size() >= 2 && !offered[search_.firstOf[p]];
    return candidate;
  }

  void makeRanges() {
    std::uint64_t found = 0;
    const auto photos = static_cast<std::uint32_t>(search_.photos.size());
    for (std::size_t agency = 0; agency < search_.agencies.size(); ++agency) {
      candidates_.push_back(candidates(search_.agencies[agency]));
      ranges_.emplace_back();
      for (std::uint32_t from = 0; from < photos; from += kRangePhotos) {
        const std::uint32_t to = std::min(photos, from + kRangePhotos);
        ranges_.back().push_back(Range{agency, from, to, found});
        found += static_cast<std::uint64_t>(std::count(candidates_[agency].begin() + from,
                                                       candidates_[agency].begin() + to, std::uint8_t{1}));
      }
    }
    next_ = std::make_unique<std::atomic<std::size_t>[]>(ranges_.size());
  }

  // Takes ranges until none is left, those of its own agency first (`thread` modulo the agencies), so
  // that threads build few indexes; what it found joins the others'.
  void work(std::size_t thread) {
    try {
      BestIdeas best(search_.limit, order_);
      SimilarSets similar(search_.sets);
      std::optional<std::size_t> indexedAgency;
      SimilarityFloor indexed;
      std::uint64_t searched = 0;  // photos looked up with the index as it is
      for (std::size_t k = 0; k < ranges_.size(); ++k) {
        const std::size_t agency = (thread + k) % ranges_.size();
        for (std::size_t r = next_[agency]++; r < ranges_[agency].size(); r = next_[agency]++) {
          if (indexedAgency != agency) {
            indexedAgency = agency;
            indexed = floorOf(best);
            similar.reset(search_.agencies[agency].accepted, indexed);
            searched = 0;
          } else if (searched > std::max<std::size_t>(256, similar.members() / 8)) {
            // Enough photos were looked up with the last index: one for a higher floor reads fewer keywords.
            const SimilarityFloor now = floorOf(best);
            if (now.shared != indexed.shared || now.joined != indexed.joined) similar.reindex(indexed = now);
            searched = 0;
          }
          searched += searchRange(ranges_[agency][r], similar, best);
        }
      }
      std::vector<FoundIdea> mine = best.take();
      const std::lock_guard lock(mutex_);
      found_.insert(found_.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      // The others stop at their next range.
      for (std::size_t agency = 0; agency < ranges_.size(); ++agency) next_[agency] = ranges_[agency].size();
    }
  }

  SimilarityFloor floorOf(const BestIdeas& best) const {
    SimilarityFloor floor = best.floor(search_.least);
    shared_.apply(floor);
    return floor;
  }

  // Searches the range's photos; returns how many were looked up.
  std::uint64_t searchRange(const Range& range, SimilarSets& similar, BestIdeas& best) {
    const std::vector<std::uint8_t>& candidate = candidates_[range.agency];
    std::uint64_t found = range.firstFound;
    for (std::uint32_t p = range.from; p < range.to; ++p) {
      if (!candidate[p]) continue;
      const auto set = search_.sets[p];
      const std::string_view name =
          names_[p].empty() ? std::string_view(search_.photos[p].fileName) : names_[p];
      SimilarityFloor floor = best.floor(search_.least, range.agency, name, found);
      shared_.apply(floor);
      const auto match = similar.mostSimilar(set, floor);
      const std::uint64_t order = found++;
      if (!match) continue;
      const double similarity =
          static_cast<double>(match->shared) /
          (static_cast<double>(set.size() + match->size) - static_cast<double>(match->shared));
      if (similarity < search_.least) continue;
      const bool worstChanged = best.offer({.similarity = similarity,
                                            .shared = match->shared,
                                            .joined = set.size() + match->size - match->shared,
                                            .agency = range.agency,
                                            .name = {},
                                            .found = order,
                                            .position = p,
                                            .similarTo = match->photoID},
                                           name);
      if (worstChanged) shared_.raise(best.worst().shared, best.worst().joined);
    }
    return found - range.firstFound;
  }

  const IdeaSearch& search_;
  IdeaOrder order_;
  std::vector<std::string> names_;                       // composed, for names that are not ASCII
  std::vector<std::vector<std::uint8_t>> candidates_{};  // by agency, by photo
  std::vector<std::vector<Range>> ranges_{};             // by agency, in photo order
  std::unique_ptr<std::atomic<std::size_t>[]> next_ {};  // by agency: the next range to take
  SharedFloor shared_{};
  std::mutex mutex_{};
  std::vector<FoundIdea> found_{};
  std::exception_ptr failure_{};
};

}  // namespace

std::vector<FoundIdea> bestIdeas(const IdeaSearch& search) {
  if (search.limit == 0 || search.agencies.empty()) return {};
  return Search(search).run();
}

}  // namespace tavimond::portfolio

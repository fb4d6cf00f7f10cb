// Keyword learning and ranking at the size of a large portfolio: 10,000 keyworded photos of 25 to 49
// keywords drawn from a 4,000-word vocabulary with a long tail, and a buyer-search list of 2,000 terms.
// Baselines measured in the same run: normalizing the same keywords (the floor of learning), and
// normalizing the 50 keywords of one photo (the floor of ranking them).
#include "core/keywords/keywords.hpp"
#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"
#include "core/learning/keyword_ranker.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavimond;

// The data is a chain of statics, each built on first use and then shared: word() spells numbers,
// vocabulary() makes entries of them, photos() draws keywords from those, and memory() learns the
// photos. demand() parses CSV text written over the same vocabulary, so its terms can meet the
// photos' keywords. A change to an early stage therefore shifts the input of every later one.
// Benchmarks that call memory() or demand() as a bare statement do so to have them built before
// the clock starts.
std::string word(std::size_t n) {
  static const char* syllables[] = {"ka", "lo", "mi",  "ne",  "ru",  "sa",
                                    "to", "vi", "del", "mar", "sun", "bay"};
  std::string out;
  // Writes n in base 12, lowest digit first: 12 gives "kalo". The test comes last so that 0 still
  // yields "ka" and not an empty word. No syllable is the start of another, so different numbers
  // give different words.
  do {
    out += syllables[n % 12];
    n /= 12;
  } while (n > 0);
  return out;
}

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    // Every fifth entry is a phrase of two words, so that keywords with a space occur too: i = 10
    // gives "sun lo".
    for (std::size_t i = 0; i < 4000; ++i) out.push_back(i % 5 == 0 ? word(i) + " " + word(i / 7) : word(i));
    return out;
  }();
  return words;
}

// Photos whose keywords follow a Zipf-like law over the vocabulary, as real keywording does.
const std::vector<std::vector<std::string>>& photos() {
  static const std::vector<std::vector<std::string>> all = [] {
    // The fixed seed makes the photos repeat from run to run with the same standard library. Sizes
    // and picks share this generator, so one extra draw changes everything after it.
    std::mt19937_64 random(42);
    std::vector<double> weights;
    // Entry 0 has weight 1 and entry 9 about 0.126. The distribution scales the weights itself, so
    // they need not add up to 1.
    for (std::size_t i = 0; i < vocabulary().size(); ++i) weights.push_back(1.0 / std::pow(i + 1.0, 0.9));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    // Both ends are included. fiftyKeywords() takes 25 keywords from each of two photos without
    // checking their size, so the lower bound must not fall below 25.
    std::uniform_int_distribution<int> size(25, 49);
    std::vector<std::vector<std::string>> out(10000);
    for (auto& photo : out) {
      const int n = size(random);
      // Picks are independent, so a photo can hold the same keyword twice. Keywords 0, 3, 6 and so
      // on get a leading space, which gives normalizing something to deal with.
      for (int k = 0; k < n; ++k)
        photo.push_back(k % 3 == 0 ? " " + vocabulary()[pick(random)] : vocabulary()[pick(random)]);
    }
    return out;
  }();
  return all;
}

const KeywordMemory& memory() {
  static const KeywordMemory learned = [] {
    KeywordMemory m;
    for (const auto& photo : photos()) m.learn(photo);
    return m;
  }();
  return learned;
}

const DemandList& demand() {
  static const DemandList list = [] {
    std::string text = "Keyword,Searches\n";
    for (std::size_t i = 0; i < 2000; ++i) {
      // The first vocabulary index steps by 7, which shares no factor with 4000, so it does not
      // repeat within the 2,000 rows. Odd rows append a second entry: row 1 is "vi lo" with a
      // quoted count of 5001. Counts fall from 10001 to 6.
      text += vocabulary()[(i * 7) % 4000] + (i % 2 ? " " + vocabulary()[i] : "") + ",\"" +
              std::to_string(10000 / (i + 1) + 1) + "\"\n";
    }
    return DemandList::parse(text, "searches.csv");
  }();
  return list;
}

// Gives 51 strings: 25 from each of two photos, leading spaces included, and "Travel", which is
// not in the vocabulary and so was never learned.
std::vector<std::string> fiftyKeywords() {
  std::vector<std::string> keywords(photos()[7].begin(), photos()[7].begin() + 25);
  keywords.insert(keywords.end(), photos()[8].begin(), photos()[8].begin() + 25);
  keywords.push_back("Travel");
  return keywords;
}

void BM_Learn10000Photos(benchmark::State& state) {
  for (auto _ : state) {
    // A new memory for each iteration, as learning into a filled one would measure something else.
    // Its destruction is timed too.
    KeywordMemory m;
    for (const auto& photo : photos()) m.learn(photo);
    benchmark::DoNotOptimize(m.pairs.size());
  }
  // The counters come from the shared memory, which learned the same photos. Reading it after the
  // loop keeps its construction out of the timing.
  state.counters["pairs"] = static_cast<double>(memory().pairs.size());
  state.counters["keywords"] = static_cast<double>(memory().counts.size());
}
BENCHMARK(BM_Learn10000Photos)->Unit(benchmark::kMillisecond);

void BM_Learn10000PhotosBaselineNormalize(benchmark::State& state) {
  for (auto _ : state) {
    // Adding up the sizes uses every normalized string without storing it.
    std::size_t bytes = 0;
    for (const auto& photo : photos()) {
      for (const auto& keyword : photo) bytes += Keywords::normalize(keyword).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_Learn10000PhotosBaselineNormalize)->Unit(benchmark::kMillisecond);

void BM_Rank50Keywords(benchmark::State& state) {
  const auto keywords = fiftyKeywords();
  memory();
  demand();
  for (auto _ : state) benchmark::DoNotOptimize(KeywordRanker::rank(keywords, memory(), demand()));
}
BENCHMARK(BM_Rank50Keywords)->Unit(benchmark::kMicrosecond);

void BM_Rank50KeywordsBaselineNormalize(benchmark::State& state) {
  const auto keywords = fiftyKeywords();
  for (auto _ : state) {
    std::vector<std::string> out;
    for (const auto& keyword : keywords) out.push_back(Keywords::normalize(keyword));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Rank50KeywordsBaselineNormalize)->Unit(benchmark::kMicrosecond);

// The two parts of a ranking: the list's word weights, computed anew for every ranking, and the rest.
void BM_WordWeightsOf2000Terms(benchmark::State& state) {
  demand();
  for (auto _ : state) benchmark::DoNotOptimize(demand().wordWeights());
}
BENCHMARK(BM_WordWeightsOf2000Terms)->Unit(benchmark::kMicrosecond);

void BM_Rank50KeywordsWithoutList(benchmark::State& state) {
  const auto keywords = fiftyKeywords();
  memory();
  // With the same keywords and memory as BM_Rank50Keywords, an empty list leaves the demand list's
  // share as the difference between the two.
  const DemandList none;
  for (auto _ : state) benchmark::DoNotOptimize(KeywordRanker::rank(keywords, memory(), none));
}
BENCHMARK(BM_Rank50KeywordsWithoutList)->Unit(benchmark::kMicrosecond);

void BM_Suggestions(benchmark::State& state) {
  const auto keywords = fiftyKeywords();
  memory();
  for (auto _ : state) {
    // The predicate answers false for everything, so it adds next to no time of its own.
    benchmark::DoNotOptimize(memory().suggestions(keywords, 8, [](std::string_view) { return false; }));
  }
}
BENCHMARK(BM_Suggestions)->Unit(benchmark::kMillisecond);

void BM_MatchingSearches(benchmark::State& state) {
  const auto keywords = fiftyKeywords();
  demand();
  for (auto _ : state) benchmark::DoNotOptimize(demand().matchingSearches(keywords, "A title", 6));
}
BENCHMARK(BM_MatchingSearches)->Unit(benchmark::kMicrosecond);

void BM_EncodeMemory(benchmark::State& state) {
  memory();
  // Declared outside the loop because the size is reported afterwards, in millions of bytes.
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = memory().encoded().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodeMemory)->Unit(benchmark::kMillisecond);

void BM_DecodeMemory(benchmark::State& state) {
  // Encoded once before the loop, so that only decoding is timed.
  const std::string bytes = memory().encoded();
  for (auto _ : state) benchmark::DoNotOptimize(KeywordMemory::decode(bytes).photos);
}
BENCHMARK(BM_DecodeMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

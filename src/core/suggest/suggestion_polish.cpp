// Polishing a parsed answer: title and description tidied and cut, keywords filtered in a fixed order
// of rules, each keyword taken out recorded with its reason.
#include "core/suggest/suggestion_polish.hpp"

#include "core/keywords/keywords.hpp"
#include "core/suggest/internal/quote_marks.hpp"
#include "core/text/text.hpp"

#include <unicode/uchar.h>

#include <map>
#include <unordered_set>

namespace tavimond::SuggestionPolish {
namespace {

using Reason = Suggestion::Reason;
using WordSet = std::set<std::string>;
// Keyword sets compare by canonical equivalence: keys are canonicalKey() texts.
using KeywordSet = std::unordered_set<std::string>;

bool contains(const WordSet& set, const std::string& word) { return set.count(word) > 0; }
// This overload looks up the canonical key, so composed and decomposed spellings of a keyword
// match. The WordSet overload above compares the exact bytes.
bool contains(const KeywordSet& set, const std::string& keyword) {
  return set.count(text::canonicalKey(keyword)) > 0;
}
void insert(KeywordSet& set, const std::string& keyword) { set.insert(text::canonicalKey(keyword)); }

// Splits at the plain space only, so a hyphenated word stays whole. Runs of spaces give no empty
// words, and an empty keyword gives an empty list.
std::vector<std::string> words(const std::string& keyword) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= keyword.size()) {
    std::size_t end = keyword.find(' ', start);
    if (end == std::string::npos) end = keyword.size();
    if (end > start) out.push_back(keyword.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += parts[i];
  }
  return out;
}

// Marks count as part of a word so that a letter followed by a combining accent is not split
// there.
bool isLetterOrMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// The words of title and description: lower-cased, split at everything that is not a letter or mark.
struct TextWords {
  std::vector<std::string> list;
  WordSet set;
  // The words rejoined with single spaces, so a phrase is found across punctuation: "Dark, sky"
  // reads as "dark sky".
  std::string joinedText;
};

TextWords textWords(std::string_view title, std::string_view description) {
  TextWords t;
  std::string current;
  // The space between the two texts keeps the last word of the title from fusing with the first of
  // the description. Digits separate words as well.
  for (char32_t c : text::scalars(text::lowercased(std::string(title) + " " + std::string(description)))) {
    if (isLetterOrMark(c)) {
      text::appendUtf8(current, c);
    } else if (!current.empty()) {
      t.list.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) t.list.push_back(std::move(current));
  t.set.insert(t.list.begin(), t.list.end());
  t.joinedText = joined(t.list, 0, t.list.size());
  return t;
}

// A keyword holding one of the words is suspect until the text has a support word or a phrase. The
// words are held by pointer, so that set must outlive the rule, which is why the sets used below
// are static.
struct UnsupportedRule {
  const WordSet* words;
  WordSet support;
  std::vector<std::string> phrases;
};

const std::vector<UnsupportedRule>& unsupportedRules() {
  static const std::vector<UnsupportedRule> rules = [] {
    static const WordSet ice{"ice", "icy"};
    static const WordSet frozen{"frozen"};
    // Snow backs "frozen" but not "ice": with the text "Snowy road", the keyword "frozen road"
    // stays and "icy road" is unsupported.
    WordSet frozenSupport = iceWords();
    frozenSupport.insert({"snow", "snowy"});
    return std::vector<UnsupportedRule>{
        {&timeOfDayWords(), timeOfDayWords(), {"dark sky"}},
        {&ice, iceWords(), {}},
        {&frozen, frozenSupport, {}},
    };
  }();
  return rules;
}

// A claim the title and description do not back: a time of day or ice that the text never mentions.
bool unsupported(const std::vector<std::string>& keywordWords, const TextWords& text) {
  // Each rule a keyword triggers must be satisfied on its own. For "icy sunset", a text that
  // mentions dusk but no ice still fails.
  for (const auto& rule : unsupportedRules()) {
    bool suspect = false;
    for (const auto& w : keywordWords) suspect = suspect || contains(*rule.words, w);
    if (!suspect) continue;
    bool supported = false;
    for (const auto& s : rule.support) supported = supported || contains(text.set, s);
    for (const auto& p : rule.phrases) supported = supported || text.joinedText.find(p) != std::string::npos;
    if (!supported) return true;
  }
  return false;
}

bool isPaddingTail(const std::string& tail) {
  return Keywords::isGeneric(tail) || contains(paddingWords(), tail) || contains(adjectiveTails(), tail);
}

// Two-word keywords that only pad a crowded head word ("lake calm", "lake blue", ...).
KeywordSet tailPadding(const std::vector<std::string>& keywords, const WordSet& crowded,
                       const WordSet& textWordSet) {
  // Example: "lake", "lake calm", "lake blue", "lake quiet" and "lake shore" make "lake" crowded.
  // Three of the four pairs have padding tails, which is over half, so "lake shore" goes as well
  // unless the title or description has the word "shore".
  KeywordSet result;
  for (const std::string& head : crowded) {
    // Pairs are judged only when the head is also a keyword by itself, so the subject survives
    // this pass when its pairs go.
    bool headIsKeyword = false;
    for (const auto& k : keywords) headIsKeyword = headIsKeyword || text::canonicallyEqual(k, head);
    if (!headIsKeyword) continue;

    WordSet otherWords;
    struct Pair {
      std::string keyword;
      std::string tail;
    };
    std::vector<Pair> pairs;
    for (const auto& k : keywords) {
      const auto w = words(k);
      if (w.empty()) continue;
      // Words of keywords with another head are collected here. The bare head and keywords of
      // three or more words under this head are neither pairs nor a source of other words.
      if (w[0] != head) {
        otherWords.insert(w.begin(), w.end());
      } else if (w.size() == 2) {
        pairs.push_back({k, w[1]});
      }
    }

    // Padding tails are marked before the threshold is tested, so even one "lake calm" goes under
    // a crowded head. The count of three only decides whether the stricter steps below run.
    std::size_t padded = 0;
    for (const auto& p : pairs) {
      if (isPaddingTail(p.tail)) {
        insert(result, p.keyword);
        ++padded;
      }
    }
    if (padded < 3) continue;

    KeywordSet joinedPairs;
    for (const auto& p : pairs) {
      // A tail already used in a keyword with another head adds nothing new: "lake forest" goes
      // when "pine forest" is present.
      if (isPaddingTail(p.tail) || contains(otherWords, p.tail)) insert(joinedPairs, p.keyword);
    }
    result.insert(joinedPairs.begin(), joinedPairs.end());
    // Strictly more than half, doubled to avoid a rounding division: 3 of 6 is not enough, 4 of 7
    // is.
    if (2 * joinedPairs.size() > pairs.size()) {
      for (const auto& p : pairs) {
        if (!contains(textWordSet, p.tail)) insert(result, p.keyword);
      }
    }
  }
  return result;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Tries both directions, so the caller finds a twin whichever form came first. "beaches" yields
// "beach" among others, while "cities" does not yield "city". The keyword "s" yields an empty
// variant, which the caller skips.
std::vector<std::string> pluralVariants(const std::string& keyword) {
  std::vector<std::string> v{keyword + "s", keyword + "es"};
  if (endsWith(keyword, "s")) v.push_back(keyword.substr(0, keyword.size() - 1));
  if (endsWith(keyword, "es")) v.push_back(keyword.substr(0, keyword.size() - 2));
  return v;
}

// The limit counts characters, not bytes. With sentence set, the text gets a closing full stop;
// without it, trailing full stops are removed.
std::string tidy(std::string_view raw, std::int64_t limit, bool sentence) {
  // Collapse every run of white space and trim.
  std::string collapsed;
  bool pendingSpace = false;
  for (char32_t c : text::scalars(raw)) {
    if (text::isWhitespaceOrNewline(c)) {
      // Leading white space sets no pending space, and a trailing one is never written, so the
      // result needs no trim of its own.
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace) collapsed += ' ';
    pendingSpace = false;
    text::appendUtf8(collapsed, c);
  }

  // Quotes go with the spaces just inside them: a value quoted with spaces inside the quotes is
  // trimmed, and a quoted blank is empty.
  std::string out = text::trim(collapsed, [](char32_t c) { return c == U' ' || detail::isQuoteMark(c); });

  const auto max = static_cast<std::size_t>(limit);
  if (text::characterCount(out) > max) {
    std::string cut = text::prefixCharacters(out, max);
    // Goes back to the last space even when the cut fell at a word's end: at a limit of 10,
    // "Harbour at dawn" is first cut to "Harbour at", then to "Harbour". A first word longer than
    // the limit has no space and is cut inside.
    if (auto space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
    out = text::trim(cut, [](char32_t c) {
      return c == U' ' || c == U',' || c == U';' || c == U':' || c == U'-' || c == 0x2013;
    });
  }

  if (!sentence) {
    while (!out.empty() && out.back() == '.') out.pop_back();
  } else if (!out.empty()) {
    // The full stop is added only when there is room for it, so a text exactly at the limit is
    // left without one.
    const std::vector<std::string> chars = text::characters(out);
    const std::string& last = chars.back();
    if (last != "." && last != "!" && last != "?" && chars.size() < max) out += '.';
  }

  // Tested again because removing full stops can empty a title such as "...". The first character
  // is replaced whole, with its combining marks, and the text is rebuilt because the upper-case
  // form may take a different number of bytes.
  if (!out.empty()) {
    const std::vector<std::size_t> bounds = text::characterBoundaries(out);
    const std::string first = out.substr(0, bounds[1]);
    if (u_charType(static_cast<UChar32>(text::scalars(first)[0])) == U_LOWERCASE_LETTER) {
      out = text::uppercased(first) + out.substr(bounds[1]);
    }
  }
  return out;
}

}  // namespace

// The filters look up one word at a time, so an entry with a space in it would never match. One
// brand word condemns the whole keyword.
const std::set<std::string>& cameraBrands() {
  static const WordSet s{"canon",     "nikon", "sony",   "fujifilm",   "fuji",      "leica", "olympus",
                         "panasonic", "lumix", "pentax", "hasselblad", "ricoh",     "sigma", "tamron",
                         "gopro",     "dji",   "iphone", "dslr",       "mirrorless"};
  return s;
}

const std::set<std::string>& paddingWords() {
  static const WordSet s{"view",        "views", "scene",   "scenery", "scenic",     "photo",    "photograph",
                         "photography", "image", "picture", "shot",    "background", "backdrop", "setting"};
  return s;
}

// Consulted only for crowded heads, so a lone "lake blue" is kept, and "blue lake" is not matched
// because the adjective is not the tail.
const std::set<std::string>& adjectiveTails() {
  static const WordSet s{"calm",      "serene",   "quiet",    "peaceful", "still",  "tranquil", "silent",
                         "beautiful", "stunning", "majestic", "wild",     "remote", "pristine", "natural",
                         "white",     "blue",     "green",    "black",    "grey",   "gray",     "cold",
                         "warm",      "bright",   "dark",     "clear",    "big",    "large",    "small"};
  return s;
}

// Matched exactly, without stemming, so singular and plural need separate entries.
const std::set<std::string>& peopleWords() {
  static const WordSet s{"man",    "men",     "woman",    "women",    "person",   "people",  "boy",
                         "girl",   "boys",    "girls",    "child",    "children", "kid",     "kids",
                         "baby",   "toddler", "teen",     "teenager", "adult",    "adults",  "friends",
                         "family", "couple",  "crowd",    "player",   "players",  "athlete", "athletes",
                         "fans",   "tourist", "tourists", "portrait", "selfie"};
  return s;
}

// Serves as both trigger and support, so the keyword "sunset" is backed by a text that says only
// "dusk".
const std::set<std::string>& timeOfDayWords() {
  static const WordSet s{"dusk",  "twilight",  "evening",   "dawn",     "sunrise",   "sunset",
                         "night", "nighttime", "nightfall", "midnight", "moonlight", "moonlit"};
  return s;
}

// Used only as support: "glacier" in the text backs "ice", but the keyword "glacier" needs no
// backing itself.
const std::set<std::string>& iceWords() {
  static const WordSet s{"ice",      "icy",     "frozen",   "frost",   "frosty",
                         "freezing", "glacier", "glaciers", "iceberg", "icebergs"};
  return s;
}

namespace {

using Records = std::vector<Suggestion::Removed>;

// First pass: repeats, camera brands, generic words, unsupported claims.
std::vector<std::string> dropUnwanted(const std::vector<std::string>& keywords, const TextWords& text,
                                      bool dropGeneric, Records& records) {
  std::vector<std::string> kept;
  KeywordSet seen;
  for (const auto& raw : keywords) {
    std::string keyword = Keywords::normalize(raw);
    if (keyword.empty()) continue;
    if (contains(seen, keyword)) {
      records.push_back({keyword, Reason::duplicate});
      continue;
    }
    // Marked as seen before the other tests, so a repeat of a rejected keyword is recorded as a
    // duplicate too; removedOnce() later drops that record. The tests below run in order and the
    // first match gives the reason.
    insert(seen, keyword);
    const auto w = words(keyword);
    bool camera = false;
    for (const auto& word : w) camera = camera || contains(cameraBrands(), word);
    if (camera) {
      records.push_back({keyword, Reason::cameraBrand});
    } else if (dropGeneric && Keywords::isGeneric(keyword)) {
      records.push_back({keyword, Reason::generic});
    } else if (unsupported(w, text)) {
      records.push_back({keyword, Reason::unsupported});
    } else {
      kept.push_back(std::move(keyword));
    }
  }
  return kept;
}

// Padding words: "desert view" next to "desert", "beach photography".
std::vector<std::string> dropPaddingWords(std::vector<std::string> kept, Records& records) {
  // Filled before the loop so that order does not matter: "desert view" goes even when "desert"
  // comes after it.
  KeywordSet keptSet;
  for (const auto& k : kept) insert(keptSet, k);
  std::vector<std::string> remaining;
  for (auto& keyword : kept) {
    const auto w = words(keyword);
    if (w.size() >= 2 && contains(paddingWords(), w.back())) {
      const std::string rest = joined(w, 0, w.size() - 1);
      // The last test means "starts with photo", so "beach photography" goes in any case, while
      // "beach image" goes only if "beach" is a keyword or generic.
      if (contains(keptSet, rest) || Keywords::isGeneric(rest) || w.back().rfind("photo", 0) == 0) {
        records.push_back({keyword, Reason::padding});
        continue;
      }
    }
    remaining.push_back(std::move(keyword));
  }
  return remaining;
}

// Crowded heads: a first word that begins five or more keywords.
std::vector<std::string> dropCrowdedHeads(std::vector<std::string> remaining, const TextWords& text,
                                          Records& records) {
  // Counts what the padding pass left, including the bare head: "lake" and four longer keywords
  // beginning with it reach five.
  std::map<std::string, int> headCounts;
  for (const auto& k : remaining) {
    const auto w = words(k);
    if (!w.empty()) ++headCounts[w[0]];
  }
  WordSet crowded;
  for (const auto& [head, count] : headCounts) {
    if (count >= 5) crowded.insert(head);
  }
  const KeywordSet tails = tailPadding(remaining, crowded, text.set);
  std::vector<std::string> afterCrowd;
  for (auto& keyword : remaining) {
    const auto w = words(keyword);
    // Three or more words under a crowded head go without a look at their tails or at the text.
    const bool longCrowded = w.size() >= 3 && contains(crowded, w[0]);
    if (longCrowded || contains(tails, keyword)) {
      records.push_back({keyword, Reason::padding});
    } else {
      afterCrowd.push_back(std::move(keyword));
    }
  }
  return afterCrowd;
}

// Plural twins: the first of the two stays.
std::vector<std::string> dropPluralTwins(std::vector<std::string> afterCrowd, Records& records) {
  std::vector<std::string> final;
  KeywordSet forms;
  for (auto& keyword : afterCrowd) {
    bool twin = false;
    // Variants are looked up among the keywords kept so far, so "tree, trees" keeps "tree" and
    // "trees, tree" keeps "trees".
    for (const auto& v : pluralVariants(keyword)) twin = twin || (!v.empty() && contains(forms, v));
    if (twin) {
      records.push_back({keyword, Reason::plural});
    } else {
      insert(forms, keyword);
      final.push_back(std::move(keyword));
    }
  }
  return final;
}

// Each keyword once; a duplicate record only for a keyword not taken out for another reason.
Records removedOnce(const Records& records) {
  // Collected in a pass of its own because the other reason can come later in the records: "desert
  // view" given twice is first a duplicate, then padding, and only the padding is listed.
  KeywordSet otherReasons;
  for (const auto& r : records) {
    if (r.reason != Reason::duplicate) insert(otherReasons, r.keyword);
  }
  Records removed;
  KeywordSet listed;
  for (const auto& r : records) {
    if (r.reason == Reason::duplicate && contains(otherReasons, r.keyword)) continue;
    if (contains(listed, r.keyword)) continue;
    insert(listed, r.keyword);
    removed.push_back(r);
  }
  return removed;
}

// Whether the word at `i` is denied by the words before it: "no people", "not a person", "without
// any people", "no single person", "no visible people", "free of people", "empty of tourists"; and
// over "or" and "nor" as the word before it is: "no man or woman", "neither man nor woman". "free
// people" is not denied.
bool deniedBefore(const std::vector<std::string>& w, std::size_t i) {
  static const WordSet fillers{"a", "an", "any", "one", "other", "the", "of", "single", "visible"};
  static const WordSet negations{"no", "not", "without", "zero", "none", "neither"};
  static const WordSet beforeOf{"free", "empty", "devoid", "absence", "lack", "void"};
  // Steps back over fillers to the first word that can decide. In "free of people" it stops at
  // "of", with "free" before it; in "free people" no "of" follows "free", so nothing is denied.
  std::size_t j = i;
  while (j > 0 && contains(fillers, w[j - 1])) --j;
  if (j == 0) return false;
  const std::string& before = w[j - 1];
  if (contains(negations, before) || (contains(beforeOf, before) && w[j] == "of")) return true;
  // Carries the denial over a list: in "no man or woman", "woman" leads back to "man", which "no"
  // denies. The index falls with each call, so the recursion ends, and j >= 2 keeps the unsigned
  // subtraction from wrapping.
  return (before == "or" || before == "nor") && j >= 2 && deniedBefore(w, j - 2);
}

// Whether the people word at `i` is denied by the word after it: "people absent", "crowd free". "free"
// ends the keyword: "man free climbing" shows a man.
bool deniedAfter(const std::vector<std::string>& w, std::size_t i) {
  if (i + 1 >= w.size()) return false;
  return w[i + 1] == "absent" || (w[i + 1] == "free" && i + 2 == w.size());
}

// A keyword names people when it holds a people word that it does not deny: "no people" (on most
// landscapes) and "nobody" do not, "woman with no makeup" does.
bool namesPeople(const std::string& keyword) {
  const auto w = words(keyword);
  // One people word that is not denied is enough, even if others in the keyword are.
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (contains(peopleWords(), w[i]) && !deniedBefore(w, i) && !deniedAfter(w, i)) return true;
  }
  return false;
}

bool namesPeople(const std::vector<std::string>& keywords) {
  for (const auto& k : keywords) {
    if (namesPeople(k)) return true;
  }
  return false;
}

}  // namespace

// The passes depend on their order: the first normalizes and removes repeats, which the later ones
// rely on, and heads are counted only after padding is gone. Support is judged on the full title
// and description, before tidy() cuts them.
Suggestion polish(std::string_view title, std::string_view description,
                  const std::vector<std::string>& keywords, bool dropGeneric) {
  const TextWords text = textWords(title, description);
  Records records;
  std::vector<std::string> kept = dropUnwanted(keywords, text, dropGeneric, records);
  kept = dropPaddingWords(std::move(kept), records);
  kept = dropCrowdedHeads(std::move(kept), text, records);
  kept = dropPluralTwins(std::move(kept), records);
  // Cut after filtering, so rejected keywords take no places. Those beyond the limit are not
  // recorded as removed.
  if (kept.size() > static_cast<std::size_t>(maxKeywords)) kept.resize(static_cast<std::size_t>(maxKeywords));
  // Read from the final list, before it is moved into the result. A person named only in the
  // title, or in a keyword cut off above, does not count.
  const bool showsPeople = namesPeople(kept);
  return Suggestion{tidy(title, maxTitle, false), tidy(description, maxDescription, true), std::move(kept),
                    removedOnce(records), showsPeople};
}

}  // namespace tavimond::SuggestionPolish

// Reading the model's answer: labelled lines first, then JSON, then a salvage of cut-off JSON.
#include "core/keywords/keywords.hpp"
#include "core/suggest/internal/quote_marks.hpp"
#include "core/suggest/suggestion_polish.hpp"
#include "core/text/text.hpp"

#include <unicode/uchar.h>

#include <unordered_set>

namespace tavimond::SuggestionPolish {
namespace {

using text::Regex;

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Each line-break scalar ends a line, so CR LF yields an empty line between the two.
std::vector<std::string> lines(std::string_view answer) {
  std::vector<std::string> out(1);
  for (char32_t c : text::scalars(answer)) {
    if (isLineBreak(c)) {
      out.emplace_back();
    } else {
      text::appendUtf8(out.back(), c);
    }
  }
  return out;
}

bool hasLetterOrNumber(std::string_view keyword) {
  for (char32_t c : text::scalars(keyword)) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (mask & (U_GC_L_MASK | U_GC_N_MASK)) return true;
  }
  return false;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Placeholders of the answer template and the openings of the prompt's rule lines.
bool isPromptEcho(std::string_view value) {
  const std::string v = text::lowercased(value);
  return v == "..." || v == "keyword, keyword, keyword" || startsWith(v, "under 70 characters") ||
         startsWith(v, "one sentence under 200") || startsWith(v, "25 to 40 lowercase");
}

// A value of nothing but quotation marks and white space (`Title: " "`) is no value: the polish would
// make it empty, so a later real value must win.
bool blankOnceUnquoted(std::string_view value) {
  for (char32_t c : text::scalars(value)) {
    if (!detail::isQuoteMark(c) && !text::isWhitespaceOrNewline(c)) return false;
  }
  return true;
}

struct Labelled {
  std::string label;  // lower-cased
  std::string value;
};

// The decoration around a value: white space (ICU's \s), asterisks and underscores.
bool isDecoration(char32_t c) { return c == U'*' || c == U'_' || u_isUWhiteSpace(static_cast<UChar32>(c)); }

// What linePattern() reads from a line, in one pass. The pattern's lazy value followed by a trailing
// run backtracks over every run of decoration inside the value, which made a long run quadratic; here
// the label part is matched alone (its runs end at a fixed character) and the value is the rest with
// the decoration trimmed from both ends, which is what the lazy group leaves.
std::optional<Labelled> label(std::string_view line) {
  static const Regex head(R"(^[\s*#_-]*+(title|description|keywords)[\s*_]*+:)", Regex::kCaseInsensitive);
  auto m = head.firstMatch(line);
  if (!m) return std::nullopt;
  return Labelled{text::lowercased(m->group(1)), text::trim(line.substr(m->end()), isDecoration)};
}

std::optional<Parsed> parseLines(std::string_view answer) {
  Parsed result;
  std::optional<std::string> keywordText;
  for (const std::string& line : lines(answer)) {
    if (auto pair = label(line)) {
      if (blankOnceUnquoted(pair->value) || isPromptEcho(pair->value)) continue;
      if (pair->label == "title" && result.title.empty()) {
        result.title = pair->value;
      } else if (pair->label == "description" && result.description.empty()) {
        result.description = pair->value;
      } else if (pair->label == "keywords" && !keywordText) {
        keywordText = pair->value;
      }
    } else if (keywordText) {
      // A wrapped keyword list goes on over the following lines.
      *keywordText += '\n';
      *keywordText += line;
    }
  }
  if (keywordText) {
    for (auto& k : Keywords::split(*keywordText)) {
      if (hasLetterOrNumber(k)) result.keywords.push_back(std::move(k));
    }
  }
  if (result.title.empty() || result.keywords.size() <= 2) return std::nullopt;
  return result;
}

// Reads a JSON string body: escapes become the characters they stand for; an invalid body stays as it is.
std::string unescape(const std::string& value) {
  try {
    json::Value v = json::parse("\"" + value + "\"");
    if (v.is_string()) return v.get<std::string>();
  } catch (const json::Value::exception&) {
  }
  return value;
}

std::optional<Parsed> salvage(std::string_view text) {
  static const Regex titlePattern(R"re("title"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  static const Regex descriptionPattern(R"re("description"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  static const Regex keywordArrayPattern(R"re("keywords"\s*:\s*\[)re");
  static const Regex keywordStringPattern(R"re("((?:[^"\\]|\\.)*)"\s*[,\]])re");

  auto field = [&](const Regex& pattern) -> std::optional<std::string> {
    auto m = pattern.firstMatch(text);
    if (!m) return std::nullopt;
    return unescape(m->group(1));
  };

  Parsed result;
  auto title = field(titlePattern);
  if (!title || title->empty()) return std::nullopt;
  result.title = std::move(*title);

  auto array = keywordArrayPattern.firstMatch(text);
  if (!array) return std::nullopt;
  const std::string_view rest = text.substr(array->end());
  for (const auto& m : keywordStringPattern.allMatches(rest)) result.keywords.push_back(unescape(m.group(1)));
  if (result.keywords.size() < 5) return std::nullopt;

  result.description = field(descriptionPattern).value_or("");
  return result;
}

std::optional<Parsed> parseJson(std::string_view answer) {
  const auto open = answer.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view fromOpen = answer.substr(open);
  const auto close = answer.rfind('}');
  if (close == std::string_view::npos || close < open) return salvage(fromOpen);

  json::Value object;
  try {
    object = json::parse(answer.substr(open, close - open + 1));
  } catch (const json::Value::exception&) {
    return salvage(fromOpen);
  }
  if (!object.is_object()) return salvage(fromOpen);

  Parsed result;
  auto stringValue = [&](const char* key) -> std::string {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  result.title = stringValue("title");
  result.description = stringValue("description");
  if (auto it = object.find("keywords"); it != object.end()) {
    if (it->is_array()) {
      for (const auto& k : *it) {
        if (k.is_string()) result.keywords.push_back(k.get<std::string>());
      }
    } else if (it->is_string()) {
      result.keywords = Keywords::split(it->get_ref<const std::string&>());
    }
  }
  if (result.title.empty() && result.description.empty() && result.keywords.empty()) return std::nullopt;
  return result;
}

}  // namespace

const Regex& linePattern() {
  static const Regex pattern(R"(^[\s*#_-]*(title|description|keywords)[\s*_]*:[\s*_]*(.*?)[\s*_]*$)",
                             Regex::kCaseInsensitive);
  return pattern;
}

std::optional<Parsed> parse(std::string_view answer) {
  if (auto result = parseLines(answer)) return result;
  return parseJson(answer);
}

bool keywordsStalled(std::string_view answerSoFar) {
  static const Regex start(R"(keywords[\s*_]*:)", Regex::kCaseInsensitive);
  auto m = start.firstMatch(answerSoFar);
  if (!m) return false;

  const std::string_view list = answerSoFar.substr(m->end());
  std::unordered_set<std::string> seen;
  int run = 0;
  std::size_t pieceStart = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c != ',' && c != ';' && c != '\n') continue;
    // Only finished pieces count: the one after the last separator is still being written.
    const std::string keyword = Keywords::normalize(list.substr(pieceStart, i - pieceStart));
    pieceStart = i + 1;
    if (keyword.empty()) continue;
    if (seen.insert(text::canonicalKey(keyword)).second) {
      run = 0;
    } else {
      ++run;
    }
  }
  return run > 11 || seen.size() > 44;
}

}  // namespace tavimond::SuggestionPolish

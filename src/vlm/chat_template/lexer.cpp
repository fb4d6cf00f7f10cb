/*
 * Splits template text into a flat list of tokens: literal text, the marks that open and close
 * tags, and the names, numbers, strings and operators between them. run alternates between addText
 * for the stretch before a tag and readTag, which reads a tag through its closer. Whitespace
 * control works both ways: readTag trims the text token already stored, while stripNext_ and
 * dropNewline_ hand the closer's effect to the next addText. line_ advances with the reading, so
 * tokens and errors can name their line.
 */
#include "vlm/chat_template/lexer.hpp"

#include <cctype>

#include "core/text/text.hpp"
#include "vlm/chat_template/template_error.hpp"

namespace tavimond::vlm::jinja {
namespace {

[[noreturn]] void fail(int line, const std::string& message) {
  throw TemplateError("Template line " + std::to_string(line) + ": " + message);
}

// Unlike std::isspace, this does not depend on the locale and accepts negative chars, as bytes of
// multi-byte characters may be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
 public:
  explicit Lexer(std::string_view source) : s_(source) {}

  std::vector<Token> run() {
    while (pos_ < s_.size()) {
      const std::size_t open = findTagOpen(pos_);
      if (open > pos_) addText(s_.substr(pos_, open - pos_));
      if (open == s_.size()) break;
      readTag(open);
    }
    // Even an empty source yields this token. The list is moved out afterwards, so a Lexer runs
    // only once.
    tokens_.push_back(Token{Token::Kind::end, "", line_});
    return std::move(tokens_);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
  bool stripNext_ = false;    // the tag before ended with "-"
  bool dropNewline_ = false;  // the tag before was a block or comment tag

  std::size_t findTagOpen(std::size_t from) const {
    // A tag opener needs two characters, so a single "{" at the very end stays text.
    for (std::size_t i = from; i + 1 < s_.size(); ++i)
      if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#')) return i;
    return s_.size();
  }

  void countLines(std::string_view part) {
    for (char c : part)
      if (c == '\n') ++line_;
  }

  void addText(std::string_view text) {
    // The token keeps the line where its stretch begins. Lines are counted before trimming,
    // because a removed newline still moves what follows.
    const int line = line_;
    countLines(text);
    if (stripNext_) {
      while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    } else if (dropNewline_ && !text.empty() && text.front() == '\n') {
      // Only one newline goes: after a block tag, "\n\nA" becomes "\nA".
      text.remove_prefix(1);
    }
    stripNext_ = dropNewline_ = false;
    if (!text.empty()) tokens_.push_back(Token{Token::Kind::text, std::string(text), line});
  }

  // The text token right before a tag, or null.
  Token* previousText() {
    return !tokens_.empty() && tokens_.back().kind == Token::Kind::text ? &tokens_.back() : nullptr;
  }

  // With "-", all whitespace before the tag goes, newlines included. Otherwise "a\n  " before a
  // block tag becomes "a\n", while "a  " keeps its spaces because text stands before them on the
  // line.
  void stripBefore(bool wholeWhitespace) {
    Token* text = previousText();
    if (text == nullptr) return;
    std::string& t = text->text;
    if (wholeWhitespace) {
      while (!t.empty() && isSpace(t.back())) t.pop_back();
    } else {
      // Only spaces and tabs, and only when they start a line.
      std::size_t cut = t.size();
      while (cut > 0 && (t[cut - 1] == ' ' || t[cut - 1] == '\t')) --cut;
      const bool lineStart = cut == 0 ? tokens_.size() == 1 : t[cut - 1] == '\n';
      if (lineStart) t.erase(cut);
    }
    if (t.empty()) tokens_.pop_back();
  }

  void readTag(std::size_t open) {
    const char type = s_[open + 1];
    pos_ = open + 2;
    // A sign right after the opener is a whitespace mark, never an operator: {{-5}} strips the
    // text before it and yields 5. "+" keeps the text untouched, and "{{" without a sign does too.
    const bool minus = pos_ < s_.size() && s_[pos_] == '-';
    const bool plus = pos_ < s_.size() && s_[pos_] == '+';
    if (minus || plus) ++pos_;
    if (minus)
      stripBefore(true);
    else if (!plus && type != '{')
      stripBefore(false);

    if (type == '#') {
      const std::size_t close = s_.find("#}", pos_);
      if (close == std::string_view::npos) fail(line_, "a comment is not closed");
      // pos_ is already past an opening "-", so in "{#-#}" the single dash is not taken for a
      // closing mark as well.
      const bool trim = close > pos_ && s_[close - 1] == '-';
      countLines(s_.substr(pos_, close - pos_));
      pos_ = close + 2;
      stripNext_ = trim;
      dropNewline_ = !trim;
      return;
    }

    const bool expression = type == '{';
    tokens_.push_back(
        Token{expression ? Token::Kind::expressionBegin : Token::Kind::statementBegin, "", line_});
    const char closer = expression ? '}' : '%';
    while (true) {
      while (pos_ < s_.size() && isSpace(s_[pos_])) {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ >= s_.size()) fail(line_, "a tag is not closed");
      // "-}}", "-%}", "+%}" or "}}", "%}" end the tag.
      const char c = s_[pos_];
      // Closers are tested before readInside, which would read "-" and "%" as operators. In "a -
      // b" the minus is not followed by a closer and stays an operator.
      const bool marked =
          (c == '-' || c == '+') && pos_ + 2 < s_.size() && s_[pos_ + 1] == closer && s_[pos_ + 2] == '}';
      if (marked || (c == closer && pos_ + 1 < s_.size() && s_[pos_ + 1] == '}')) {
        tokens_.push_back(
            Token{expression ? Token::Kind::expressionEnd : Token::Kind::statementEnd, "", line_});
        pos_ += marked ? 3 : 2;
        stripNext_ = marked && c == '-';
        // "+%}" keeps the newline after it, and so does "}}", since the line break after printed
        // text belongs to the output.
        dropNewline_ = !expression && !marked;
        return;
      }
      readInside();
    }
  }

  // Reads exactly one token, starting at a character that is not whitespace. Words such as "not"
  // and "in" come out as plain names.
  void readInside() {
    const char c = s_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
        ++pos_;
      tokens_.push_back(Token{Token::Kind::name, std::string(s_.substr(start, pos_ - start)), line_});
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      bool isFloat = false;
      // The dot belongs to the number only if a digit follows: 1.5 is one token, but 1.x is an
      // integer, a dot and a name.
      if (pos_ + 1 < s_.size() && s_[pos_] == '.' && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) {
        isFloat = true;
        ++pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      }
      tokens_.push_back(Token{isFloat ? Token::Kind::number : Token::Kind::integer,
                              std::string(s_.substr(start, pos_ - start)), line_});
      return;
    }
    if (c == '\'' || c == '"') {
      readString(c);
      return;
    }
    // Tried before the single characters, or "//" would become two divisions.
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "//", "**"};
    for (std::string_view op : kTwo) {
      if (s_.substr(pos_, 2) == op) {
        tokens_.push_back(Token{Token::Kind::op, std::string(op), line_});
        pos_ += 2;
        return;
      }
    }
    if (std::string_view("+-*/%~|.,:()[]{}<>=").find(c) != std::string_view::npos) {
      tokens_.push_back(Token{Token::Kind::op, std::string(1, c), line_});
      ++pos_;
      return;
    }
    fail(line_, std::string("unexpected character '") + c + "' in a tag");
  }

  void readString(char quote) {
    // The token and the errors carry the line of the opening quote, even when the string runs over
    // several lines.
    const int line = line_;
    std::string value;
    ++pos_;
    while (true) {
      if (pos_ >= s_.size()) fail(line, "a string is not closed");
      const char c = s_[pos_++];
      if (c == quote) break;
      if (c == '\n') ++line_;
      if (c != '\\' || pos_ >= s_.size()) {
        value.push_back(c);
        continue;
      }
      const char e = s_[pos_++];
      switch (e) {
        case 'n': value.push_back('\n'); break;
        case 't': value.push_back('\t'); break;
        case 'r': value.push_back('\r'); break;
        case 'b': value.push_back('\b'); break;
        case 'f': value.push_back('\f'); break;
        case '\\': value.push_back('\\'); break;
        case '\'': value.push_back('\''); break;
        case '"': value.push_back('"'); break;
        case 'u': {
          if (pos_ + 4 > s_.size()) fail(line, "a \\u escape is cut short");
          char32_t scalar = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            if (!std::isxdigit(static_cast<unsigned char>(h)))
              fail(line, "a \\u escape needs four hex digits");
            // For the digits 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233. tolower makes
            // E9 equal to e9.
            scalar = scalar * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                             ? h - '0'
                                                             : (std::tolower(h) - 'a' + 10));
          }
          text::appendUtf8(value, scalar);
          break;
        }
        // An unknown escape keeps its backslash, as in Python: "\d" stays two characters.
        default: value.push_back('\\'); value.push_back(e);
      }
    }
    tokens_.push_back(Token{Token::Kind::string, std::move(value), line});
  }
};

}  // namespace

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace tavimond::vlm::jinja

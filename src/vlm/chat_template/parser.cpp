/*
 * Turns template text into a tree of statements and expressions by recursive descent. The text is
 * tokenized first; one index then moves through the tokens, looking one token ahead where the
 * current one cannot settle the case. Statement methods hand their inner bodies back to parseBody
 * together with the words that may close them, while expressions pass down a ladder of methods,
 * one for each level of precedence. A shared nesting count bounds how deep the tree can grow. The
 * first fault throws and ends the parse.
 */
#include "vlm/chat_template/parser.hpp"

#include <charconv>
#include <initializer_list>

#include "vlm/chat_template/lexer.hpp"
#include "vlm/chat_template/limits.hpp"
#include "vlm/chat_template/template_error.hpp"

namespace tavimond::vlm::jinja {
namespace {

using Kind = Token::Kind;

// Good for one run: nothing resets i_, so a second run() would start at the end token and return
// an empty template.
class Parser {
 public:
  // The list must not be empty and must finish with a Kind::end token: peek() and next() subtract
  // one from its size, and parseBody relies on that token to stop.
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::unique_ptr<Template> run() {
    auto result = std::make_unique<Template>();
    // With no stop words the body runs to the end token. A stray "endif" at this level is
    // therefore refused by parseStatement as an unknown statement.
    const std::string stop = parseBody(result->body, {});
    if (!stop.empty()) fail("unexpected '" + stop + "'");
    return result;
  }

 private:
  std::vector<Token> t_;
  std::size_t i_ = 0;
  // Levels open at this moment, changed by Nested and Chain alone. A pair of parentheses costs
  // two, one in parseOr and one in parsePrimary, so the x of {{ x }} may be wrapped in 99 pairs (2
  // * 99 + 2 = 200), while 100 pairs fail.
  int nesting_ = 0;

  // Parsing recurses once per nested block, bracket or sub-expression; a hostile template must not
  // exhaust the stack, here or when the parsed tree is rendered and freed.
  struct Nested {
    // When this throws, the destructor does not run and the count stays one too high. No method
    // here catches the error, so the parse ends without reading the count again.
    explicit Nested(Parser& p) : parser(p) {
      if (++parser.nesting_ > kMaxParseNesting) parser.fail("blocks or brackets are nested too deeply");
    }
    ~Nested() { --parser.nesting_; }
    Parser& parser;
  };
  // A chain (a + b + c, x.a.b, v|f|g) is parsed in a loop, but each link makes the tree one level
  // deeper: links count as nesting until the chain ends.
  struct Chain {
    explicit Chain(Parser& p) : parser(p) {}
    void link() {
      // Raised together with nesting_ and before the check, so the destructor gives back exactly
      // what was added even when fail() throws.
      ++links;
      if (++parser.nesting_ > kMaxParseNesting) parser.fail("the expression is nested too deeply");
    }
    ~Chain() { parser.nesting_ -= links; }
    // A copy would subtract the same links from nesting_ a second time.
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    Parser& parser;
    int links = 0;
  };

  // Looking past the end yields the last token, so callers can look ahead without checking bounds.
  const Token& peek(std::size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  // Stays put on the last token. The reference points into t_, which does not change while
  // parsing, so callers may keep it after moving on.
  const Token& next() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }

  // The line reported is that of the current token, so where i_ stands at the call decides what
  // the user is told.
  [[noreturn]] void fail(const std::string& message) const {
    throw TemplateError("Template line " + std::to_string(peek().line) + ": " + message);
  }

  bool isOp(std::string_view op, std::size_t ahead = 0) const {
    return peek(ahead).kind == Kind::op && peek(ahead).text == op;
  }
  bool isName(std::string_view name, std::size_t ahead = 0) const {
    return peek(ahead).kind == Kind::name && peek(ahead).text == name;
  }
  bool acceptOp(std::string_view op) {
    if (!isOp(op)) return false;
    // Needs no bounds check as next() does: the token just matched is an operator, so the end
    // token still follows it.
    ++i_;
    return true;
  }
  bool acceptName(std::string_view name) {
    if (!isName(name)) return false;
    ++i_;
    return true;
  }
  void expectOp(std::string_view op) {
    if (!acceptOp(op)) fail("expected '" + std::string(op) + "'");
  }
  std::string expectName() {
    if (peek().kind != Kind::name) fail("expected a name");
    return next().text;
  }
  void expect(Kind kind, const char* what) {
    if (peek().kind != kind) fail(std::string("expected ") + what);
    ++i_;
  }
  void endStatement() { expect(Kind::statementEnd, "'%}'"); }

  // Parses statements up to a block tag whose keyword is one of `stops`; returns that keyword with the
  // position after it, or "" at the end of the template.
  std::string parseBody(Body& body, std::initializer_list<std::string_view> stops) {
    while (true) {
      const Token& token = peek();
      // Not a fault at this point: the caller compares the returned word with the one it needs and
      // reports its own block as unclosed.
      if (token.kind == Kind::end) return "";
      if (token.kind == Kind::text) {
        body.push_back(std::make_unique<TextStmt>(token.line, token.text));
        ++i_;
      } else if (token.kind == Kind::expressionBegin) {
        ++i_;
        auto expr = parseExpression();
        expect(Kind::expressionEnd, "'}}'");
        body.push_back(std::make_unique<OutputStmt>(token.line, std::move(expr)));
      } else if (token.kind == Kind::statementBegin) {
        const Token& keyword = peek(1);
        if (keyword.kind != Kind::name) {
          // Moves from the tag's opening to the offending token, so that the error names that
          // token's line.
          ++i_;
          fail("expected a statement");
        }
        // Tested before parseStatement, which knows none of these words. Only the opening and the
        // keyword are skipped; the rest of the tag is left to the caller, because an "elif" still
        // has a condition to read.
        for (std::string_view stop : stops) {
          if (keyword.text == stop) {
            i_ += 2;
            return keyword.text;
          }
        }
        i_ += 2;
        body.push_back(parseStatement(keyword.text, token.line));
      } else {
        fail("unexpected token");
      }
    }
  }

  std::unique_ptr<Stmt> parseStatement(const std::string& keyword, int line) {
    // Held until the whole statement is parsed, its body included, so an "if" inside a "for"
    // inside a "macro" has three levels open.
    Nested nested(*this);
    if (keyword == "if") return parseIf(line);
    if (keyword == "for") return parseFor(line);
    if (keyword == "set") return parseSet(line);
    if (keyword == "macro") return parseMacro(line);
    if (keyword == "break" || keyword == "continue") {
      endStatement();
      return std::make_unique<LoopControl>(line, keyword == "break");
    }
    // The caller has already moved past the keyword; stepping back makes the error name the
    // keyword's line.
    --i_;
    fail("unknown statement '" + keyword + "'");
  }

  std::unique_ptr<Stmt> parseIf(int line) {
    auto node = std::make_unique<IfStmt>(line);
    auto condition = parseExpression();
    endStatement();
    // Each turn pairs the condition read last with the body that follows it. Branches are added
    // side by side rather than inside each other, so a long run of "elif" uses up no nesting.
    while (true) {
      Body body;
      const std::string stop = parseBody(body, {"elif", "else", "endif"});
      node->branches.emplace_back(std::move(condition), std::move(body));
      if (stop == "elif") {
        condition = parseExpression();
        endStatement();
        continue;
      }
      if (stop == "else") {
        endStatement();
        // Only "endif" may follow here, so an "elif" after "else" fails as an unknown statement.
        if (parseBody(node->otherwise, {"endif"}) != "endif") fail("'if' is not closed");
      } else if (stop != "endif") {
        fail("'if' is not closed");
      }
      endStatement();
      return node;
    }
  }

  // At least one name is required, and each comma must be followed by another: "k, v" gives two
  // targets, "k," fails.
  std::vector<std::string> parseTargets() {
    std::vector<std::string> names{expectName()};
    while (acceptOp(",")) names.push_back(expectName());
    return names;
  }

  std::unique_ptr<Stmt> parseFor(int line) {
    auto node = std::make_unique<ForStmt>(line);
    node->targets = parseTargets();
    if (!acceptName("in")) fail("expected 'in'");
    // An "if" after the iterable belongs to the loop: in "for m in messages if m.role" it starts
    // the filter. Were it allowed here, parseOr would take "messages if m.role" as a conditional
    // expression and the filter would be lost.
    node->iterable = parseOr(/*allowIf=*/false);
    if (acceptName("if")) node->filter = parseExpression();
    endStatement();
    const std::string stop = parseBody(node->body, {"else", "endfor"});
    if (stop == "else") {
      endStatement();
      if (parseBody(node->otherwise, {"endfor"}) != "endfor") fail("'for' is not closed");
    } else if (stop != "endfor") {
      fail("'for' is not closed");
    }
    endStatement();
    return node;
  }

  std::unique_ptr<Stmt> parseSet(int line) {
    auto node = std::make_unique<SetStmt>(line);
    node->targets = parseTargets();
    // Reads the form "set ns.count = 1", with target "ns" and attribute "count". With several
    // targets the dot is not accepted and ends in an error at endStatement.
    if (node->targets.size() == 1 && acceptOp(".")) node->attribute = expectName();
    if (acceptOp("=")) {
      node->value = parseExpression();
      // Bare commas build a list, so "set a, b = 1, 2" gets one value of two items. The list takes
      // its line from the first item, which must be read before that item is moved away.
      if (isOp(",")) {
        auto list = std::make_unique<ListExpr>(node->value->line);
        list->items.push_back(std::move(node->value));
        while (acceptOp(",")) list->items.push_back(parseExpression());
        node->value = std::move(list);
      }
      endStatement();
      return node;
    }
    // Without "=" this is the block form: what stands between the tag and "endset" becomes the
    // body, and value stays null.
    endStatement();
    if (parseBody(node->body, {"endset"}) != "endset") fail("'set' block is not closed");
    endStatement();
    return node;
  }

  std::unique_ptr<Stmt> parseMacro(int line) {
    auto node = std::make_unique<MacroStmt>(line);
    node->name = expectName();
    expectOp("(");
    // A parameter without "=" keeps a null fallback. The closing bracket is tested again after
    // each comma, so "(a, b=1,)" is accepted and gives two parameters.
    while (!acceptOp(")")) {
      std::string parameter = expectName();
      ExprPtr fallback;
      if (acceptOp("=")) fallback = parseExpression();
      node->parameters.emplace_back(std::move(parameter), std::move(fallback));
      if (!isOp(")")) expectOp(",");
    }
    endStatement();
    if (parseBody(node->body, {"endmacro"}) != "endmacro") fail("'macro' is not closed");
    endStatement();
    return node;
  }

  // --- Expressions, lowest precedence first ------------------------------------------------------

  ExprPtr parseExpression() { return parseOr(true); }

  // With allowIf false an "if" after the operands is left unread for the caller, as parseFor and
  // the condition of a conditional need.
  ExprPtr parseOr(bool allowIf) {
    Nested nested(*this);  // "a if b else c if d else ..." recurses here
    Chain chain(*this);
    // Taken before the operands are read, so an expression spread over several lines is placed
    // where it starts.
    const int line = peek().line;
    ExprPtr left = parseAnd();
    while (acceptName("or")) {
      chain.link();
      // std::move only casts here; left is emptied inside make_unique, after parseAnd() has
      // returned, so the order in which the arguments are evaluated does not matter. The other
      // chains build their nodes in the same way.
      left = std::make_unique<Binary>(line, "or", std::move(left), parseAnd());
    }
    if (allowIf && isName("if")) {
      ++i_;
      auto node = std::make_unique<Conditional>(line);
      node->then = std::move(left);
      // The "else" branch alone may hold a further conditional, so "a if b else c if d else e"
      // reads as a if b else (c if d else e). Without "else", otherwise stays null.
      node->condition = parseOr(false);
      if (acceptName("else")) node->otherwise = parseOr(true);
      return node;
    }
    return left;
  }

  ExprPtr parseAnd() {
    const int line = peek().line;
    Chain chain(*this);
    ExprPtr left = parseNot();
    while (acceptName("and")) {
      chain.link();
      left = std::make_unique<Binary>(line, "and", std::move(left), parseNot());
    }
    return left;
  }

  ExprPtr parseNot() {
    const int line = peek().line;
    if (acceptName("not")) {
      // "not not x" recurses once per word, so each one counts as a level. The operand reaches
      // down to the comparison: "not a == b" negates a == b.
      Nested nested(*this);
      return std::make_unique<Unary>(line, "not", parseNot());
    }
    return parseCompare();
  }

  ExprPtr parseCompare() {
    const int line = peek().line;
    Chain chain(*this);
    ExprPtr left = parseMath1();
    while (true) {
      std::string op;
      if (peek().kind == Kind::op && (peek().text == "==" || peek().text == "!=" || peek().text == "<" ||
                                      peek().text == ">" || peek().text == "<=" || peek().text == ">=")) {
        op = next().text;
      } else if (acceptName("in")) {
        // Both words are checked before either is consumed, so a "not" without "in" after it stays
        // unread and ends the comparison.
        op = "in";
      } else if (isName("not") && isName("in", 1)) {
        i_ += 2;
        op = "not in";
      } else {
        return left;
      }
      chain.link();
      left = std::make_unique<Binary>(line, op, std::move(left), parseMath1());
    }
  }

  // Its operands come from parseConcat, so "~" binds tighter than "+" and "-": "1 + 2 ~ 3" is 1 +
  // (2 ~ 3).
  ExprPtr parseMath1() {
    const int line = peek().line;
    Chain chain(*this);
    ExprPtr left = parseConcat();
    while (isOp("+") || isOp("-")) {
      chain.link();
      std::string op = next().text;
      left = std::make_unique<Binary>(line, op, std::move(left), parseConcat());
    }
    return left;
  }

  ExprPtr parseConcat() {
    const int line = peek().line;
    Chain chain(*this);
    ExprPtr left = parseMath2();
    while (acceptOp("~")) {
      chain.link();
      left = std::make_unique<Binary>(line, "~", std::move(left), parseMath2());
    }
    return left;
  }

  ExprPtr parseMath2() {
    const int line = peek().line;
    Chain chain(*this);
    ExprPtr left = parsePow();
    while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
      chain.link();
      std::string op = next().text;
      left = std::make_unique<Binary>(line, op, std::move(left), parsePow());
    }
    return left;
  }

  // Groups from the left, as Jinja does and Python does not: "2 ** 3 ** 2" is (2 ** 3) ** 2 = 64
  // rather than 512.
  ExprPtr parsePow() {
    const int line = peek().line;
    Chain chain(*this);
    ExprPtr left = parseUnary();
    while (acceptOp("**")) {
      chain.link();
      left = std::make_unique<Binary>(line, "**", std::move(left), parseUnary());
    }
    return left;
  }

  ExprPtr parseUnary() {
    const int line = peek().line;
    if (isOp("-") || isOp("+")) {
      // A run of signs such as "- - x" recurses, so each sign counts as a level.
      Nested nested(*this);
      std::string op = next().text;
      return std::make_unique<Unary>(line, op, parseUnary());
    }
    // Attributes, subscripts and calls attach to the operand first, and filters and tests then
    // apply to the result: "x.a|f" filters x.a.
    return parseFiltersAndTests(parsePostfix(parsePrimary()));
  }

  ExprPtr parsePrimary() {
    Nested nested(*this);
    const Token& token = next();
    const int line = token.line;
    switch (token.kind) {
      case Kind::string: {
        std::string value = token.text;
        // Adjacent string literals join, as in Python.
        while (peek().kind == Kind::string) value += next().text;
        return std::make_unique<Literal>(line, Value(std::move(value)));
      }
      case Kind::integer: {
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
        // A sign is an operator of its own, so the digits alone must fit: 9223372036854775807
        // passes and 9223372036854775808 fails, even behind a minus.
        if (ec != std::errc()) fail("integer out of range");
        (void)end;
        return std::make_unique<Literal>(line, Value(value));
      }
      case Kind::number: {
        double value = 0;
        auto [end, ec] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
        if (ec != std::errc()) fail("number out of range");
        (void)end;
        return std::make_unique<Literal>(line, Value(value));
      }
      case Kind::name: {
        const std::string& n = token.text;
        if (n == "true" || n == "True") return std::make_unique<Literal>(line, Value(true));
        if (n == "false" || n == "False") return std::make_unique<Literal>(line, Value(false));
        if (n == "none" || n == "None") return std::make_unique<Literal>(line, Value(nullptr));
        return std::make_unique<Name>(line, n);
      }
      case Kind::op:
        if (token.text == "(") {
          ExprPtr inner = parseExpression();
          // The comma makes the list, not the brackets: "(a)" is just a, while "(a,)" is a list of
          // one item because a closing bracket may follow the comma.
          if (isOp(",")) {  // a tuple, kept as a list
            auto list = std::make_unique<ListExpr>(line);
            list->items.push_back(std::move(inner));
            while (acceptOp(",") && !isOp(")")) list->items.push_back(parseExpression());
            inner = std::move(list);
          }
          expectOp(")");
          return inner;
        }
        if (token.text == "[") {
          auto list = std::make_unique<ListExpr>(line);
          // Testing for the bracket at the top of each turn admits both "[]" and a trailing comma,
          // as in "[1, 2,]". Dicts and arguments are read the same way.
          while (!acceptOp("]")) {
            list->items.push_back(parseExpression());
            if (!isOp("]")) expectOp(",");
          }
          return list;
        }
        if (token.text == "{") {
          auto dict = std::make_unique<DictExpr>(line);
          while (!acceptOp("}")) {
            ExprPtr key = parseExpression();
            expectOp(":");
            dict->items.emplace_back(std::move(key), parseExpression());
            if (!isOp("}")) expectOp(",");
          }
          return dict;
        }
        break;
      default: break;
    }
    --i_;
    fail("unexpected '" + token.text + "' in an expression");
  }

  ExprPtr parsePostfix(ExprPtr expr) {
    Chain chain(*this);
    while (true) {
      const int line = peek().line;
      // One link for each step to the right: "x.a[0](y)" adds three. What stands inside the
      // brackets is counted on top while it is parsed.
      if (isOp(".") || isOp("[") || isOp("(")) chain.link();
      if (acceptOp(".")) {
        if (peek().kind != Kind::name && peek().kind != Kind::integer) fail("expected an attribute name");
        expr = std::make_unique<Attribute>(line, std::move(expr), next().text);
      } else if (acceptOp("[")) {
        auto node = std::make_unique<Subscript>(line);
        node->object = std::move(expr);
        // Parts left out stay null: "x[1:]" has only a start and "x[:]" has none of the three. A
        // plain "x[1]" sets index and leaves slice alone.
        ExprPtr first = isOp(":") ? nullptr : parseExpression();
        if (acceptOp(":")) {
          node->slice = true;
          node->start = std::move(first);
          if (!isOp("]") && !isOp(":")) node->stop = parseExpression();
          if (acceptOp(":") && !isOp("]")) node->step = parseExpression();
        } else {
          node->index = std::move(first);
        }
        expectOp("]");
        expr = std::move(node);
      } else if (isOp("(")) {
        ++i_;
        auto node = std::make_unique<Call>(line);
        node->callee = std::move(expr);
        parseArguments(node->arguments);
        expr = std::move(node);
      } else {
        return expr;
      }
    }
  }

  // After "(": arguments up to and including ")".
  void parseArguments(Arguments& arguments) {
    while (!acceptOp(")")) {
      // A name is a keyword only when "=" comes right after it. In "f(a, b=1)" the a is followed
      // by a comma and is parsed as an ordinary expression.
      if (peek().kind == Kind::name && isOp("=", 1)) {
        std::string key = next().text;
        ++i_;
        arguments.named.emplace_back(std::move(key), parseExpression());
      } else {
        arguments.positional.push_back(parseExpression());
      }
      if (!isOp(")")) expectOp(",");
    }
  }

  ExprPtr parseFiltersAndTests(ExprPtr expr) {
    Chain chain(*this);
    while (true) {
      const int line = peek().line;
      if (isOp("|") || isName("is")) chain.link();
      if (acceptOp("|")) {
        auto node = std::make_unique<FilterExpr>(line);
        node->operand = std::move(expr);
        node->name = expectName();
        if (acceptOp("(")) parseArguments(node->arguments);
        // Lets the filtered result be used further before the next filter: "x|f(1)[0]|g" takes
        // item 0 of what f gives and passes that to g.
        expr = parsePostfix(std::move(node));
      } else if (acceptName("is")) {
        auto node = std::make_unique<TestExpr>(line);
        node->operand = std::move(expr);
        node->negated = acceptName("not");
        // "none", "true" and "false" are names of tests here, not literals.
        node->name = expectName();
        if (acceptOp("(")) {
          parseArguments(node->arguments);
        } else if (peek().kind == Kind::string || peek().kind == Kind::integer ||
                   peek().kind == Kind::number) {
          // A single literal may follow the test's name without brackets, so "n is divisibleby 3"
          // means the same as "n is divisibleby(3)". Other expressions need the brackets.
          node->arguments.positional.push_back(parsePrimary());
        }
        expr = std::move(node);
      } else {
        return expr;
      }
    }
  }
};

}  // namespace

// Errors from tokenize pass through unchanged, so a fault in the tokens is reported before any
// parsing starts.
std::unique_ptr<Template> parse(std::string_view source) { return Parser(tokenize(source)).run(); }

}  // namespace tavimond::vlm::jinja

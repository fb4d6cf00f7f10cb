#pragma once

// The parsed template: expressions evaluate to values, statements write text. The node types are
// plain data filled in by the parser; interpreter.cpp gives them their meaning.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vlm/chat_template/value.hpp"

namespace tavimond::vlm::jinja {

struct Expr {
  explicit Expr(int l) : line(l) {}
  virtual ~Expr() = default;
  virtual Value eval(Context& context) const = 0;
  int line;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt {
  explicit Stmt(int l) : line(l) {}
  virtual ~Stmt() = default;
  virtual void render(Context& context, std::string& out) const = 0;
  int line;
};
using Body = std::vector<std::unique_ptr<Stmt>>;

struct Arguments {
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string, ExprPtr>> named;
};

// --- Expressions ---------------------------------------------------------------------------------

struct Literal final : Expr {
  Literal(int l, Value v) : Expr(l), value(std::move(v)) {}
  Value eval(Context& context) const override;
  Value value;
};

struct Name final : Expr {
  Name(int l, std::string n) : Expr(l), name(std::move(n)) {}
  Value eval(Context& context) const override;
  std::string name;
};

struct ListExpr final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  std::vector<ExprPtr> items;
};

struct DictExpr final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  std::vector<std::pair<ExprPtr, ExprPtr>> items;
};

struct Attribute final : Expr {
  Attribute(int l, ExprPtr o, std::string n) : Expr(l), object(std::move(o)), name(std::move(n)) {}
  Value eval(Context& context) const override;
  ExprPtr object;
  std::string name;
};

struct Subscript final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  ExprPtr object;
  ExprPtr index;              // a plain subscript, or
  ExprPtr start, stop, step;  // a slice (any may be null)
  bool slice = false;
};

struct Call final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  ExprPtr callee;
  Arguments arguments;
};

struct FilterExpr final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  ExprPtr operand;
  std::string name;
  Arguments arguments;
};

struct TestExpr final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  ExprPtr operand;
  std::string name;
  Arguments arguments;
  bool negated = false;
};

struct Unary final : Expr {
  Unary(int l, std::string o, ExprPtr e) : Expr(l), op(std::move(o)), operand(std::move(e)) {}
  Value eval(Context& context) const override;
  std::string op;  // "not", "-", "+"
  ExprPtr operand;
};

struct Binary final : Expr {
  Binary(int l, std::string o, ExprPtr a, ExprPtr b)
      : Expr(l), op(std::move(o)), left(std::move(a)), right(std::move(b)) {}
  Value eval(Context& context) const override;
  std::string op;  // "or", "and", "in", "not in", comparisons, arithmetic, "~"
  ExprPtr left, right;
};

struct Conditional final : Expr {
  using Expr::Expr;
  Value eval(Context& context) const override;
  ExprPtr condition, then, otherwise;  // otherwise may be null
};

// --- Statements ----------------------------------------------------------------------------------

struct TextStmt final : Stmt {
  TextStmt(int l, std::string t) : Stmt(l), text(std::move(t)) {}
  void render(Context& context, std::string& out) const override;
  std::string text;
};

struct OutputStmt final : Stmt {
  OutputStmt(int l, ExprPtr e) : Stmt(l), expr(std::move(e)) {}
  void render(Context& context, std::string& out) const override;
  ExprPtr expr;
};

struct IfStmt final : Stmt {
  using Stmt::Stmt;
  void render(Context& context, std::string& out) const override;
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
};

struct ForStmt final : Stmt {
  using Stmt::Stmt;
  void render(Context& context, std::string& out) const override;
  std::vector<std::string> targets;  // one name, or several to unpack each item
  ExprPtr iterable;
  ExprPtr filter;  // "for x in xs if cond"; may be null
  Body body;
  Body otherwise;  // rendered when nothing was iterated
};

struct SetStmt final : Stmt {
  using Stmt::Stmt;
  void render(Context& context, std::string& out) const override;
  std::vector<std::string> targets;      // one name, or several to unpack
  std::optional<std::string> attribute;  // "set ns.attr = ..."
  ExprPtr value;                         // null for a block set, whose body gives the value
  Body body;
};

struct MacroStmt final : Stmt {
  using Stmt::Stmt;
  void render(Context& context, std::string& out) const override;
  std::string name;
  std::vector<std::pair<std::string, ExprPtr>> parameters;  // default may be null
  Body body;
};

struct LoopControl final : Stmt {
  LoopControl(int l, bool b) : Stmt(l), isBreak(b) {}
  void render(Context& context, std::string& out) const override;
  bool isBreak;
};

struct Template {
  Body body;
};

// Renders the statements in order until a break or continue is pending. Throws TemplateError.
void renderBody(const Body& body, Context& context, std::string& out);

}  // namespace tavimond::vlm::jinja

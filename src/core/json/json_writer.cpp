/*
 * Walks a JSON value recursively and appends its text to one buffer. Containers call back into the
 * dispatch on the value's kind one level deeper, and that depth serves only the indentation. A
 * value that cannot be written throws in the middle of the walk, and the partial text goes with
 * the writer, so a caller gets the whole text or none.
 */
#include "core/json/json_writer.hpp"

#include "core/text/text.hpp"

#include <cmath>
#include <cstdio>

namespace tavimond::json {
namespace {

class Writer {
 public:
  explicit Writer(WriteOptions options) : options_(options) {}

  void value(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::null: out_ += "null"; break;
      case Value::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case Value::value_t::number_integer: out_ += std::to_string(v.get<int64_t>()); break;
      case Value::value_t::number_unsigned: out_ += std::to_string(v.get<uint64_t>()); break;
      case Value::value_t::number_float: number(v.get<double>()); break;
      case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
      case Value::value_t::array: array(v, depth); break;
      case Value::value_t::object: object(v, depth); break;
      case Value::value_t::binary:
      case Value::value_t::discarded: throw WriteError("JSON value of an unwritable kind");
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // The check comes first because nlohmann's dump would quietly write null for a NaN or an
  // infinity.
  void number(double d) {
    if (!std::isfinite(d)) throw WriteError("JSON cannot hold a non-finite number");
    // nlohmann's shortest round-trip form, e.g. 0.1 and 2.0.
    out_ += Value(d).dump();
  }

  // Once the whole string is known to be UTF-8 it can be handled byte by byte: the bytes of a
  // non-ASCII character are all 0x80 or above and pass through unchanged.
  void string(const std::string& s) {
    if (!text::isValidUtf8(s)) throw WriteError("JSON text is not UTF-8");
    out_.push_back('"');
    for (char ch : s) {
      // Where char is signed, such bytes would be negative and wrongly fall under the control
      // character test below.
      auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '/': out_ += options_.escapeSlash ? "\\/" : "/"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out_ += buffer;
          } else {
            out_.push_back(ch);
          }
      }
    }
    out_.push_back('"');
  }

  void newline(int depth) {
    if (!options_.pretty) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void array(const Value& v, int depth) {
    // Returning early keeps pretty output from breaking the line between the brackets.
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      value(item, depth + 1);
    }
    newline(depth);
    out_.push_back(']');
  }

  // nlohmann's default object is a std::map: iteration is already in byte (= code point) order.
  void object(const Value& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      // Keys take the same path as text values, so they are escaped and must be UTF-8 too.
      string(it.key());
      out_ += options_.pretty ? " : " : ":";
      value(it.value(), depth + 1);
    }
    newline(depth);
    out_.push_back('}');
  }

  WriteOptions options_;
  std::string out_;
};

}  // namespace

std::string write(const Value& value, WriteOptions options) {
  Writer w(options);
  w.value(value, 0);
  return w.take();
}

}  // namespace tavimond::json

#include "core/portfolio/reports/delimited_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <system_error>

#include "core/fs/file_descriptor.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/text/text.hpp"
#include "core/text/windows1252.hpp"

namespace tavimond::DelimitedReader {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::size_t kKeptFieldBytes = 1 << 16;
constexpr std::size_t kKeptRowCells = 1024;

bool startsWithUtf16Mark(std::string_view data) {
  return data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF");
}

// UTF-16 after its mark, to UTF-8; a lone surrogate or an odd byte count is not text.
std::string decodeUtf16(std::string_view data) {
  const bool little = data[0] == '\xFF';
  data.remove_prefix(2);
  if (data.size() % 2 != 0) throw PortfolioError::notText();
  std::string out;
  out.reserve(data.size() + data.size() / 2);
  auto unit = [&](std::size_t at) {
    const auto first = static_cast<unsigned char>(data[at]);
    const auto second = static_cast<unsigned char>(data[at + 1]);
    return static_cast<char32_t>(little ? (second << 8 | first) : (first << 8 | second));
  };
  for (std::size_t at = 0; at < data.size(); at += 2) {
    char32_t scalar = unit(at);
    if (scalar >= 0xDC00 && scalar <= 0xDFFF) throw PortfolioError::notText();
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      if (at + 2 >= data.size()) throw PortfolioError::notText();
      const char32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) throw PortfolioError::notText();
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    text::appendUtf8(out, scalar);
  }
  return out;
}

// Windows-1252 to UTF-8. The bytes 81, 8D, 8F, 90 and 9D are unassigned: not text.
std::string decodeWindows1252(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 4);
  for (const char byte : data) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x80) {
      out.push_back(byte);
    } else {
      const auto scalar = text::windows1252Scalar(value);
      if (!scalar) throw PortfolioError::notText();
      text::appendUtf8(out, *scalar);
    }
  }
  return out;
}

bool isBlankOrMark(char32_t scalar) { return scalar == 0xFEFF || portfolio::isSpaceOrBreak(scalar); }

// The byte offset after the first `count` scalars of well-formed UTF-8 (the size when it has fewer).
std::size_t offsetAfterScalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (seen == count) return at;
      ++seen;
    }
  }
  return text.size();
}

// Reads into `out` until the end of the file or `limit` bytes in all. Throws std::system_error.
void readInto(int fd, std::string& out, std::size_t limit, const std::filesystem::path& file) {
  constexpr std::size_t kChunk = 1 << 20;
  while (out.size() < limit) {
    const std::size_t before = out.size();
    const std::size_t want = std::min(kChunk, limit - before);
    out.resize(before + want);
    const ssize_t count = ::read(fd, out.data() + before, want);
    if (count < 0) {
      out.resize(before);
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    out.resize(before + static_cast<std::size_t>(count));
    if (count == 0) return;
  }
}

// The splitting state of one parse: the rows so far, the row and field being built.
class Splitter {
 public:
  Splitter(std::string_view text, char delimiter, std::size_t maxRows)
      : text_(text), delimiter_(delimiter), maxRows_(maxRows) {}

  Parsed run() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n && out_.rows.size() < maxRows_) {
      i = inQuotes_ ? quoted(i) : unquoted(i);
    }
    if (inQuotes_) {
      // The text ended inside a quoted value: the row being built is discarded.
      out_.unterminatedQuote = true;
      return std::move(out_);
    }
    if ((!row_.empty() || !field_.empty()) && out_.rows.size() < maxRows_) endRow();
    return std::move(out_);
  }

 private:
  // One step inside quotes from `i`; returns the next index.
  std::size_t quoted(std::size_t i) {
    const std::size_t n = text_.size();
    if (text_[i] == '"') {
      if (i + 1 < n && text_[i + 1] == '"') {
        field_.push_back('"');
        return i + 2;
      }
      inQuotes_ = false;
      return i + 1;
    }
    // A run of ordinary bytes up to the next quote, counting its line breaks.
    std::size_t end = text_.find('"', i);
    if (end == std::string_view::npos) end = n;
    for (std::size_t at = i; at < end; ++at) {
      const char c = text_[at];
      if (c == '\n' || (c == '\r' && (at + 1 >= n || text_[at + 1] != '\n'))) ++line_;
    }
    field_.append(text_.substr(i, end - i));
    return end;
  }

  // One step outside quotes from `i`; returns the next index.
  std::size_t unquoted(std::size_t i) {
    const std::size_t n = text_.size();
    const char c = text_[i];
    if (c == '"' && field_.empty() && !started_) {
      inQuotes_ = true;
      started_ = true;
      return i + 1;
    }
    if (c == delimiter_) {
      endField();
      return i + 1;
    }
    if (c == '\n') {
      endRow();
      return i + 1;
    }
    if (c == '\r') {
      endRow();
      return i + 1 < n && text_[i + 1] == '\n' ? i + 2 : i + 1;
    }
    // A run of ordinary bytes (a quote inside a field included) up to the next delimiter or break.
    std::size_t end = i + 1;
    while (end < n) {
      const char next = text_[end];
      if (next == delimiter_ || next == '\n' || next == '\r') break;
      ++end;
    }
    field_.append(text_.substr(i, end - i));
    started_ = true;
    return end;
  }

  void endField() {
    row_.emplace_back(portfolio::trimSpaces(field_));
    // A huge field's room is given back at once rather than held to the end of the parse.
    if (field_.capacity() > kKeptFieldBytes) {
      field_ = std::string();
    } else {
      field_.clear();
    }
    started_ = false;
  }

  void endRow() {
    endField();
    const bool blank =
        std::all_of(row_.begin(), row_.end(), [](const std::string& cell) { return cell.empty(); });
    if (!blank) {
      // The stored row holds room for its own cells only; the row being built keeps its room for the
      // next one, so that a row of six cells costs one block of six rather than one of eight.
      out_.rows.emplace_back(std::make_move_iterator(row_.begin()), std::make_move_iterator(row_.end()));
      out_.rowNumbers.push_back(rowStart_);
    }
    // A very wide row's room is given back at once rather than held to the end of the parse.
    if (row_.capacity() > kKeptRowCells) {
      row_ = std::vector<std::string>();
    } else {
      row_.clear();
    }
    rowStart_ = line_ + 1;
    line_ = rowStart_;
  }

  std::string_view text_;
  char delimiter_;
  std::size_t maxRows_;
  Parsed out_;
  std::vector<std::string> row_;
  std::string field_;
  bool started_ = false;
  bool inQuotes_ = false;
  std::int64_t line_ = 1;
  std::int64_t rowStart_ = 1;
};

}  // namespace

bool looksBinary(std::string_view bytes) {
  if (bytes.empty()) return false;
  std::size_t control = 0;
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value == 0) return true;
    if (value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0D) ++control;
  }
  return static_cast<double>(control) / static_cast<double>(bytes.size()) > 0.02;
}

std::string_view nonBlank(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0 || !isBlankOrMark(static_cast<char32_t>(c))) return text;
  }
  throw PortfolioError::empty();
}

namespace {

// The text of the bytes: a view of them when they are UTF-8 already, else `transcoded`, which receives
// them decoded. Throws empty or notText.
std::string_view textOf(std::string_view data, std::string& transcoded) {
  if (data.empty()) throw PortfolioError::empty();
  if (startsWithUtf16Mark(data)) {
    transcoded = decodeUtf16(data);
    return nonBlank(transcoded);
  }
  if (data.starts_with(kUtf8Mark)) data.remove_prefix(kUtf8Mark.size());
  if (looksBinary(data.substr(0, kBinaryTestBytes))) throw PortfolioError::notText();
  if (text::isValidUtf8(data)) return nonBlank(data);
  transcoded = decodeWindows1252(data);
  return nonBlank(transcoded);
}

}  // namespace

std::string decode(std::string_view data) {
  std::string transcoded;
  const std::string_view text = textOf(data, transcoded);
  return text.data() == transcoded.data() ? std::move(transcoded) : std::string(text);
}

char sniff(std::string_view text) {
  const std::size_t sampleEnd = offsetAfterScalars(text, kSniffScalars);
  const std::string_view sample = text.substr(0, sampleEnd);
  const bool cut = sampleEnd < text.size();
  char best = ',';
  bool found = false;
  double bestShare = 0;
  std::size_t bestCount = 0;
  for (const char candidate : {',', '\t', ';'}) {
    Parsed parsed = parse(sample, candidate, 12);
    if (cut && parsed.rows.size() >= 2) parsed.rows.pop_back();
    if (parsed.rows.empty()) continue;
    std::map<std::size_t, std::size_t> rowsByCount;
    for (const auto& row : parsed.rows) ++rowsByCount[row.size()];
    std::size_t modal = 0;
    std::size_t modalRows = 0;
    for (const auto& [count, rows] : rowsByCount) {  // ascending counts: a tie goes to the larger
      if (rows >= modalRows) {
        modal = count;
        modalRows = rows;
      }
    }
    if (modal < 2) continue;
    const double share = static_cast<double>(modalRows) / static_cast<double>(parsed.rows.size());
    if (!found || share > bestShare || (share == bestShare && modal > bestCount)) {
      found = true;
      best = candidate;
      bestShare = share;
      bestCount = modal;
    }
  }
  return best;
}

Parsed parse(std::string_view text, char delimiter, std::size_t maxRows) {
  return Splitter(text, delimiter, maxRows).run();
}

RawTable read(std::string_view data) {
  std::string transcoded;  // only for bytes that are not UTF-8
  std::string_view text = textOf(data, transcoded);
  if (text.starts_with(kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());  // U+FEFF
  const char delimiter = sniff(text);
  Parsed parsed = parse(text, delimiter);
  if (parsed.rows.empty()) throw PortfolioError::empty();
  RawTable table;
  table.rows = std::move(parsed.rows);
  table.rowNumbers = std::move(parsed.rowNumbers);
  table.delimiter = delimiter;
  if (parsed.unterminatedQuote) table.warnings.emplace_back(kCutOffWarning);
  return table;
}

std::string readBytes(const std::filesystem::path& file) {
  // Opened without waiting: a FIFO would hold the open until a writer came (it is refused below).
  const fs::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!descriptor) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  }
  const std::string name = file.filename().string();
  if (!S_ISREG(status.st_mode)) throw PortfolioError::notAFile(name);
  if (status.st_size > kMaxFileBytes) throw PortfolioError::tooLarge(name, kMaxFileBytes);
  // A photo or a video picked by mistake is refused on its first bytes, before the rest is read.
  std::string data;
  data.reserve(static_cast<std::size_t>(status.st_size) + 1);
  readInto(descriptor.get(), data, kBinaryTestBytes + kUtf8Mark.size(), file);
  if (!startsWithUtf16Mark(data)) {
    std::string_view head = data;
    if (head.starts_with(kUtf8Mark)) head.remove_prefix(kUtf8Mark.size());
    if (looksBinary(head.substr(0, kBinaryTestBytes))) throw PortfolioError::notText();
  }
  // One byte past the limit tells a file that grew while it was read.
  readInto(descriptor.get(), data, static_cast<std::size_t>(kMaxFileBytes) + 1, file);
  if (data.size() > static_cast<std::size_t>(kMaxFileBytes))
    throw PortfolioError::tooLarge(name, kMaxFileBytes);
  return data;
}

RawTable readFile(const std::filesystem::path& file) { return read(readBytes(file)); }

}  // namespace tavimond::DelimitedReader

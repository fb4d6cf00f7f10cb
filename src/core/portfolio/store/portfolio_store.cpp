#include "core/portfolio/store/portfolio_store.hpp"

#include <array>
#include <limits>
#include <optional>
#include <system_error>

#include "core/base/log.hpp"
#include "core/fs/private_entries.hpp"
#include "core/json/json_writer.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/store/internal/migrations.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

// The file and the folders it needs, made for the user alone; SQLite gives new journal files the file's
// mode. A file an earlier version left readable by others (0644), and its journal files left by a run
// that ended without closing it, become the user's alone; when they cannot (another user's), it is said
// and the file is opened as it is.
std::filesystem::path createdPrivately(const std::filesystem::path& file) {
  fs::createPrivateFolders(file.parent_path());
  fs::createPrivateFile(file);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path entry = file.string() + suffix;
    try {
      fs::restrictToUser(entry);
    } catch (const std::system_error& failure) {
      log::warning("portfolio", "cannot make " + entry.string() + " private: " + failure.code().message());
    }
  }
  return file;
}

// The common form of a stored keyword list, read without a general JSON parser: a compact array of
// strings without escapes, such as encode() writes for plain keywords. Anything else gives nothing.
std::optional<std::vector<std::string>> decodePlainArray(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> keywords;
  std::size_t i = 1;
  const std::size_t end = text.size() - 1;
  if (i == end) return keywords;
  for (;;) {
    if (text[i] != '"') return std::nullopt;
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    const std::string_view word = text.substr(i + 1, close - i - 1);
    bool ascii = true;
    for (char c : word) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (!ascii && !text::isValidUtf8(word)) return std::nullopt;
    keywords.emplace_back(word);
    i = close + 1;
    if (i == end) return keywords;
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

PortfolioStore::PortfolioStore(const std::filesystem::path& file, int upTo)
    : file_(createdPrivately(file)), db_(file.string()) {
  migrate(std::min(upTo, currentSchemaVersion));
}

PortfolioStore::PortfolioStore(const AppFolders& folders)
    : PortfolioStore(folders.portfolio(), std::numeric_limits<int>::max()) {}

PortfolioStore::PortfolioStore(InMemory) : db_(":memory:") { migrate(currentSchemaVersion); }

int PortfolioStore::readVersion() {
  const auto versions =
      db_.query("PRAGMA user_version", {}, [](const SQLRow& row) { return row.integer(0); });
  return versions.empty() ? 0 : static_cast<int>(versions.front());
}

int PortfolioStore::schemaVersion() {
  try {
    return readVersion();
  } catch (const PortfolioError&) {
    return 0;
  }
}

void PortfolioStore::migrate(int target) {
  // A version without a script (a newer program's, or a negative one only another program can write)
  // is refused before anything is written.
  const auto refuseUnknown = [](int version) {
    if (version < 0 || version > currentSchemaVersion) {
      throw PortfolioError::newerSchema(version, currentSchemaVersion);
    }
  };
  refuseUnknown(readVersion());
  bool finished = false;
  while (!finished) {
    finished = db_.transaction(true, [&] {
      const int version = readVersion();
      if (version >= target) return true;
      refuseUnknown(version);  // changed by another process since the first reading
      const portfolio::Migration& step = portfolio::migrations()[static_cast<std::size_t>(version)];
      db_.exec(step.script);
      if (step.rewrite) step.rewrite(db_);
      db_.exec("PRAGMA user_version = " + std::to_string(version + 1));
      return false;
    });
  }
}

std::string PortfolioStore::encode(const std::vector<std::string>& keywords) {
  try {
    return json::write(json::Value(keywords), {.escapeSlash = true});
  } catch (const json::WriteError&) {
    return "[]";
  }
}

std::vector<std::string> PortfolioStore::decode(std::string_view text) {
  if (auto plain = decodePlainArray(text)) return std::move(*plain);
  const json::Value value = json::Value::parse(text.begin(), text.end(), nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> keywords;
  keywords.reserve(value.size());
  for (const json::Value& element : value) {
    if (!element.is_string()) return {};
    keywords.push_back(element.get<std::string>());
  }
  return keywords;
}

std::string PortfolioStore::nfc(std::string_view text) { return text::nfc(text); }

}  // namespace tavimond

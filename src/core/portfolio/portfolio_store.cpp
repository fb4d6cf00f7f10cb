#include "core/portfolio/portfolio_store.hpp"

#include <array>
#include <limits>
#include <optional>

#include "core/fs/private_entries.hpp"
#include "core/json/json_writer.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

// The script at position n turns schema version n into n + 1.
constexpr std::array<const char*, 3> kMigrations{
    // 0 to 1: photos, submissions and sales with their indexes.
    R"(CREATE TABLE photos(
  id INTEGER PRIMARY KEY,
  record_id TEXT,
  path TEXT,
  file_name TEXT NOT NULL,
  content_hash TEXT,
  title TEXT NOT NULL DEFAULT '',
  keywords TEXT NOT NULL DEFAULT '[]',
  added REAL NOT NULL
);
CREATE UNIQUE INDEX photos_hash ON photos(content_hash) WHERE content_hash IS NOT NULL;
CREATE UNIQUE INDEX photos_path ON photos(path) WHERE path IS NOT NULL;
CREATE INDEX photos_name ON photos(file_name);
CREATE TABLE submissions(
  id INTEGER PRIMARY KEY,
  photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  agency TEXT NOT NULL COLLATE NOCASE,
  agency_asset_id TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK(status IN ('submitted', 'accepted', 'rejected', 'pending', 'removed')),
  reason TEXT NOT NULL DEFAULT '',
  submitted_on TEXT NOT NULL DEFAULT '',
  decided_on TEXT NOT NULL DEFAULT '',
  UNIQUE(photo_id, agency)
);
CREATE INDEX submissions_asset ON submissions(agency, agency_asset_id);
CREATE TABLE sales(
  id INTEGER PRIMARY KEY,
  photo_id INTEGER REFERENCES photos(id) ON DELETE SET NULL,
  agency TEXT NOT NULL COLLATE NOCASE,
  agency_asset_id TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  sale_date TEXT NOT NULL DEFAULT '',
  license TEXT NOT NULL DEFAULT '',
  quantity INTEGER NOT NULL DEFAULT 1,
  gross_micros INTEGER,
  net_micros INTEGER NOT NULL,
  currency TEXT NOT NULL,
  row_hash TEXT NOT NULL UNIQUE,
  natural_key TEXT UNIQUE
);
CREATE INDEX sales_photo ON sales(photo_id);
CREATE INDEX sales_date ON sales(sale_date);
)",
    // 1 to 2: one row per imported report, and the import each sale came with.
    R"(CREATE TABLE imports(
  id INTEGER PRIMARY KEY,
  file_name TEXT NOT NULL,
  agency TEXT NOT NULL,
  imported REAL NOT NULL,
  summary TEXT NOT NULL DEFAULT ''
);
ALTER TABLE sales ADD COLUMN import_id INTEGER REFERENCES imports(id) ON DELETE SET NULL;
)",
    // 2 to 3: what each import read (the file's content and the reading of its rows), so that the same
    // file read another way can replace its earlier import.
    R"(ALTER TABLE imports ADD COLUMN file_hash TEXT NOT NULL DEFAULT '';
ALTER TABLE imports ADD COLUMN reading TEXT NOT NULL DEFAULT '';
CREATE INDEX imports_file ON imports(file_hash);
)"};
static_assert(kMigrations.size() == PortfolioStore::currentSchemaVersion);

// The file and the folders it needs, made for the user alone; SQLite gives its journal the file's mode.
std::filesystem::path createdPrivately(const std::filesystem::path& file) {
  fs::createPrivateFolders(file.parent_path());
  fs::createPrivateFile(file);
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
      db_.exec(kMigrations[static_cast<std::size_t>(version)]);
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

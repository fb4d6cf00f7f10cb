// The store's photos: matching an incoming photo to its row, and the batch operations.

#include <system_error>

#include "core/portfolio/store/hashing.hpp"
#include "core/portfolio/store/internal/stored_time.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/records/photo_record.hpp"

namespace tavimond {

namespace {

// Decides whether an incoming photo takes over a stored row or gets a new one, trying the content
// hash first, then the path, then the file name. Lookups load rows as Candidate values; the chosen
// one supplies the id to update and the old path that tells a refreshed row from a moved one.
// addPhotos turns records into inputs for addInputs, which runs upsertPhoto on each inside one
// transaction and counts the outcomes.
struct Candidate {
  std::int64_t id = 0;
  std::optional<std::string> path;
  std::optional<std::string> contentHash;
};

// "a/b/IMG_1.JPG" and "a/b/IMG_1.JPG/" give "IMG_1.JPG".
std::string lastComponent(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos || name.size() == 1 ? name : name.substr(slash + 1);
}

// The error_code overload returns false when the check itself fails instead of throwing, so
// upsertPhoto counts such a path as gone.
bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

}  // namespace

PortfolioStore::Upserted PortfolioStore::upsertPhoto(const PhotoInput& input, Clock::time_point now) {
  const std::string name = nfc(lastComponent(input.fileName));
  const std::optional<std::string> path =
      input.path ? std::optional<std::string>(nfc(*input.path)) : std::nullopt;
  const auto candidate = [](const SQLRow& row) {
    return Candidate{row.integer(0), row.optText(1), row.optText(2)};
  };

  return db_.transaction(true, [&]() -> Upserted {
    std::optional<Candidate> match;
    if (input.contentHash) {
      auto rows = db_.query("SELECT id, path, content_hash FROM photos WHERE content_hash = ?",
                            {*input.contentHash}, candidate);
      if (!rows.empty()) match = rows.front();
    }
    // Reached when no row has the hash or the input has none. A file edited in place thus keeps
    // its row, whose stored hash is then replaced by the new one.
    if (!match && path) {
      auto rows = db_.query("SELECT id, path, content_hash FROM photos WHERE path = ?", {*path}, candidate);
      if (!rows.empty()) match = rows.front();
    }
    if (!match && !name.empty()) {
      // Only a row whose file is gone may be taken by name, and never one whose stored content hash
      // says it is another picture: a new IMG_0001.JPG must not inherit the sales of an old one whose
      // disk is not mounted.
      std::vector<Candidate> counted;
      for (Candidate& row :
           db_.query("SELECT id, path, content_hash FROM photos WHERE file_name = ?", {name}, candidate)) {
        const bool fileGone = !row.path || !fileExists(*row.path);
        const bool otherPicture =
            row.contentHash && input.contentHash && *row.contentHash != *input.contentHash;
        if (fileGone && !otherPicture) counted.push_back(std::move(row));
      }
      // Two eligible rows of the same name give no way to choose, so the photo is then inserted as
      // new.
      if (counted.size() == 1) match = counted.front();
    }

    if (!match) {
      db_.run(
          "INSERT INTO photos(record_id, path, file_name, content_hash, title, keywords, added) "
          "VALUES(?,?,?,?,?,?,?)",
          {SQLValue::opt(input.recordID), SQLValue::opt(path), name, SQLValue::opt(input.contentHash),
           input.title, encode(input.keywords), portfolio::secondsSince1970(now)});
      return {db_.lastInsertID(), UpsertOutcome::added};
    }

    // A photo found by hash may lie at a path another row still holds; that row gives it up first,
    // so the path is not left on two rows. The insert above needs no such step, as a row with this
    // path would have matched.
    if (path) db_.run("UPDATE photos SET path = NULL WHERE path = ? AND id != ?", {*path, match->id});
    // An input without a record ID, path, hash, title or keywords leaves the stored value in
    // place; file_name is overwritten each time.
    db_.run(
        "UPDATE photos SET record_id = COALESCE(?1, record_id), path = COALESCE(?2, path), file_name = ?3,\n"
        "  content_hash = COALESCE(?4, content_hash),\n"
        "  title = CASE WHEN ?5 != '' THEN ?5 ELSE title END,\n"
        "  keywords = CASE WHEN ?6 != '[]' THEN ?6 ELSE keywords END\n"
        "WHERE id = ?7",
        {SQLValue::opt(input.recordID), SQLValue::opt(path), name, SQLValue::opt(input.contentHash),
         input.title, encode(input.keywords), match->id});
    // match still holds the path read before the update. Stored "/a/x.jpg" and input "/b/x.jpg"
    // give relinked, as does a row that had no path.
    const bool samePlace = !path || (match->path && *match->path == *path);
    return {match->id, samePlace ? UpsertOutcome::updated : UpsertOutcome::relinked};
  });
}

// Later inputs see the rows of earlier ones: two new inputs with the same hash and path count as 1
// added and 1 updated.
PortfolioStore::AddResult PortfolioStore::addInputs(const std::vector<PhotoInput>& inputs) {
  return db_.transaction(true, [&] {
    AddResult result;
    for (const PhotoInput& input : inputs) {
      switch (upsertPhoto(input, Clock::now()).outcome) {
        case UpsertOutcome::added: ++result.added; break;
        case UpsertOutcome::updated: ++result.updated; break;
        case UpsertOutcome::relinked: ++result.relinked; break;
      }
    }
    return result;
  });
}

PortfolioStore::AddResult PortfolioStore::addPhotos(const std::vector<PhotoRecord>& records) {
  // The files are read before the transaction, so the database is not held while they are.
  std::vector<PhotoInput> inputs;
  inputs.reserve(records.size());
  for (const PhotoRecord& record : records) {
    const std::filesystem::path file(record.path);
    inputs.push_back(PhotoInput{.recordID = record.id.string(),
                                .path = record.path,
                                .fileName = file.filename().string(),
                                .contentHash = Hashing::contentHash(file),
                                .title = record.title,
                                .keywords = record.keywords});
  }
  return addInputs(inputs);
}

void PortfolioStore::removePhoto(std::int64_t id) { db_.run("DELETE FROM photos WHERE id = ?", {id}); }

}  // namespace tavimond

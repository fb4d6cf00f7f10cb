#pragma once

// One entry of the pointer ring: an identifier, a title, a symbol and the test that says whether the
// entry applies to a list of dragged URLs. `Accepts` makes the usual tests from uniform types, which
// here are MIME types of the shared MIME database: a folder is inode/directory, any file with content
// application/octet-stream. A local path ending in "/" is a directory, and on Linux a directory is
// always a folder. A target type written "image/*" holds for a type or an ancestor of that media type.

#include <QList>
#include <QMimeType>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace velnora {

struct RingAction {
  using AcceptFunction = std::function<bool(const QList<QUrl>& urls)>;

  QString id;           // unique within one list of entries
  QString title;        // shown under the symbol, and the segment's accessible name
  QString systemImage;  // the symbol's name
  AcceptFunction accepts;

  // Ready-made accept functions; counts are inclusive ranges.
  struct Accepts {
    // Between lo and hi URLs, each a file (not a folder) whose type conforms to one of `types`.
    static AcceptFunction all(QStringList types, qsizetype lo, qsizetype hi);
    // Exactly one URL, a folder.
    static AcceptFunction singleFolder();
    // Between lo and hi URLs, each a folder or a file that `all(types, 1, 1)` accepts alone.
    static AcceptFunction filesOrFolders(QStringList types, qsizetype lo, qsizetype hi);
  };

  // The type of a URL: none for a URL that is not a local file; a folder for a path ending in "/";
  // data for a file without extension; else the type the extension names (data when unknown). The
  // extension is looked up as the URL spells it.
  static std::optional<QMimeType> type(const QUrl& url);
  static bool isFolder(const QMimeType& type);
  // Whether `type` is `target`, inherits it, or (for "media/*") has that media type itself or in an
  // ancestor.
  static bool conforms(const QMimeType& type, const QString& target);
};

}  // namespace velnora

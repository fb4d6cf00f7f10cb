/*
 * Maps a dragged URL to a MIME type and builds the tests that decide whether an entry applies. The
 * type comes from the URL's spelling alone, so a directory must already end in a slash to count as
 * one. The Accepts functions capture their types and counts by value, so the tests can outlive the
 * call that made them.
 */
#include "ring/core/ring_action.hpp"

#include <QMimeDatabase>

namespace velnora {
namespace {

const QString kFolder = QStringLiteral("inode/directory");
const QString kData = QStringLiteral("application/octet-stream");

bool conformsToAny(const QMimeType& type, const QStringList& targets) {
  for (const QString& target : targets) {
    if (RingAction::conforms(type, target)) return true;
  }
  return false;
}

}  // namespace

std::optional<QMimeType> RingAction::type(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  const QMimeDatabase database;
  const QString path = url.path();
  if (path.endsWith(u'/')) return database.mimeTypeForName(kFolder);
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // No dot, or a dot at the very end, leaves no extension to look up. A name such as ".png"
  // passes, as its dot is at 0 and not the last character.
  if (dot < 0 || dot == name.size() - 1) return database.mimeTypeForName(kData);
  return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

bool RingAction::isFolder(const QMimeType& type) { return type.name() == kFolder; }

bool RingAction::conforms(const QMimeType& type, const QString& target) {
  if (target.endsWith(QStringLiteral("/*"))) {
    const QString media = target.chopped(1);  // "image/"
    if (type.name().startsWith(media)) return true;
    for (const QString& ancestor : type.allAncestors()) {
      if (ancestor.startsWith(media)) return true;
    }
    return false;
  }
  return type.inherits(target);
}

RingAction::AcceptFunction RingAction::Accepts::all(QStringList types, qsizetype lo, qsizetype hi) {
  return [types = std::move(types), lo, hi](const QList<QUrl>& urls) {
    if (urls.size() < lo || urls.size() > hi) return false;
    for (const QUrl& url : urls) {
      const std::optional<QMimeType> t = RingAction::type(url);
      if (!t || RingAction::isFolder(*t) || !conformsToAny(*t, types)) return false;
    }
    return true;
  };
}

RingAction::AcceptFunction RingAction::Accepts::singleFolder() {
  return [](const QList<QUrl>& urls) {
    if (urls.size() != 1) return false;
    const std::optional<QMimeType> t = RingAction::type(urls.front());
    return t && RingAction::isFolder(*t);
  };
}

RingAction::AcceptFunction RingAction::Accepts::filesOrFolders(QStringList types, qsizetype lo,
                                                               qsizetype hi) {
  // The counts are checked below, so this test sees one URL at a time. It refuses folders, which
  // is why they are let through before it is called; a URL without a type falls to it and is
  // refused.
  AcceptFunction one = all(std::move(types), 1, 1);
  return [one = std::move(one), lo, hi](const QList<QUrl>& urls) {
    if (urls.size() < lo || urls.size() > hi) return false;
    for (const QUrl& url : urls) {
      const std::optional<QMimeType> t = RingAction::type(url);
      if (t && RingAction::isFolder(*t)) continue;
      if (!one(QList<QUrl>{url})) return false;
    }
    return true;
  };
}

}  // namespace velnora

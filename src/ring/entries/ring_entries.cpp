#include "ring/entries/ring_entries.hpp"

#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace tavimond::ring {
namespace {

// The UTF-8 paths of the last list of URLs asked about; a list is recognised by its shared data, as
// the filter passes one list to every entry. URLs that are no local files give empty paths, which no
// rule accepts.
class DraggedPaths {
 public:
  const std::vector<std::string>& of(const QList<QUrl>& urls) {
    if (urls.constData() != data_ || urls.size() != static_cast<qsizetype>(paths_.size()) || urls.isEmpty()) {
      paths_.clear();
      paths_.reserve(static_cast<std::size_t>(urls.size()));
      for (const QUrl& url : urls) {
        paths_.push_back(url.isLocalFile() ? url.path(QUrl::FullyDecoded).toStdString() : std::string());
      }
      data_ = urls.constData();
      held_ = urls;  // keeps the data alive, so its address is not reused by another list
    }
    return paths_;
  }

 private:
  const QUrl* data_ = nullptr;
  QList<QUrl> held_;
  std::vector<std::string> paths_;
};

}  // namespace

QString title(RingActions::ID id) {
  switch (id) {
    case RingActions::ID::add: return QStringLiteral("Add");
    case RingActions::ID::addAndDescribe: return QStringLiteral("Add and describe");
    case RingActions::ID::learnKeywords: return QStringLiteral("Learn keywords");
    case RingActions::ID::importBuyerSearches: return QStringLiteral("Import buyer searches");
  }
  return {};
}

QList<velnora::RingAction> entries() {
  auto dragged = std::make_shared<DraggedPaths>();
  QList<velnora::RingAction> list;
  for (RingActions::ID id : RingActions::all()) {
    list.push_back({QString::fromUtf8(RingActions::rawValue(id)), title(id),
                    QString::fromUtf8(RingActions::systemImage(id)), [id, dragged](const QList<QUrl>& urls) {
                      return RingActions::accepts(id, dragged->of(urls));
                    }});
  }
  return list;
}

}  // namespace tavimond::ring

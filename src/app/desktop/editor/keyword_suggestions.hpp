#pragma once

// Under the keyword editor: "Buyers searched for" (the buyer-search list's matching searches, up to 6)
// and "You often add" (the keyword memory's suggestions, up to 8), each keyword a button that appends
// it; and, once either source holds something, the button that orders the keywords by both. Stateless:
// `display` recomputes both lists from the record and the model, and rebuilds only when they changed.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"

class QVBoxLayout;

namespace tavimond::desktop {

class KeywordSuggestions final : public QWidget {
  Q_OBJECT

 public:
  KeywordSuggestions(app::AppModel& model, const PlaceFinder& places, QWidget* parent = nullptr);

  void display(const PhotoRecord& record, const std::function<void(PhotoRecord)>& write);

  const std::vector<std::string>& searches() const { return searches_; }
  const std::vector<std::string>& habits() const { return habits_; }

 private:
  void rebuild();
  QWidget* row(const QString& title, const std::vector<std::string>& keywords);
  void add(const std::string& keyword);

  app::AppModel& model_;
  KeywordMemory::PlaceTest isPlace_;
  QVBoxLayout* column_;
  std::function<void(PhotoRecord)> write_;
  Uuid id_;
  std::vector<std::string> searches_;
  std::vector<std::string> habits_;
  bool reorder_ = false;
  bool built_ = false;
};

}  // namespace tavimond::desktop

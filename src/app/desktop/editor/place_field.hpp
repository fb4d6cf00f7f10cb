#pragma once

// The town or city of a photo: with a place, the place and "Change" (which clears it); without one, a
// search field whose every edit by the user lists up to 8 matching places of the place index, most
// populous first, and choosing one sets it. Typing writes nothing; only choosing and "Change" do. From
// the search field Down and Up move the current result (the first, when results come) and Return or
// Enter chooses it. A page that scrolls (the editor) keeps the current result in view, and the search
// field above it while both fit.

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/places/place.hpp"
#include "core/places/place_finder.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavimond::desktop {

class PlaceField final : public QWidget {
  Q_OBJECT

 public:
  using Write = std::function<void(std::optional<Place>)>;
  explicit PlaceField(const PlaceFinder& places, QWidget* parent = nullptr);

  void display(const std::optional<Place>& place, Write write);
  // Empties the search and its results (a newly shown record starts so).
  void reset();

  QLineEdit* searchField() const { return search_; }
  QLabel* placeLabel() const { return placeLabel_; }
  QPushButton* changeButton() const { return change_; }
  std::vector<QPushButton*> resultButtons() const;
  // The result Return chooses, if any.
  std::optional<std::size_t> currentResult() const { return current_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setCurrent(std::optional<std::size_t> index);
  void revealCurrent();
  void searched(const QString& text);
  void showResults();

  const PlaceFinder& places_;
  Write write_;
  std::optional<Place> place_;
  std::vector<Place> results_;
  std::optional<std::size_t> current_;
  QWidget* chosen_;
  QLabel* placeLabel_;
  QPushButton* change_;
  QLineEdit* search_;
  QWidget* resultArea_;
  QVBoxLayout* resultRows_;
};

}  // namespace tavimond::desktop

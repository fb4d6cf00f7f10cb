#pragma once

// The detail area's panels: the empty state (nothing or no photo selected), the multi-selection panel
// (two or more photos). One photo is the photo editor's (editor_view.hpp).

#include <QWidget>

#include <functional>

#include "core/places/place.hpp"
#include "core/records/photo_record.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavimond::desktop {

class AppModelQt;
class PlaceField;
class SeriesKeywords;

// Invites the user to add photos while the batch is empty, to pick one when it is not.
class EmptyStateView final : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyStateView(AppModelQt& model, QWidget* parent = nullptr);

  QString headline() const;
  bool invitationShown() const;  // the explanation and the "Add Photos..." button

 private:
  void refresh();

  AppModelQt& model_;
  QLabel* headline_;
  QLabel* explanation_;
  QPushButton* add_;
};

// Works on several photos at once: place and editorial flag for all, series keywords, and describing,
// saving or removing the selection.
class MultiSelectionView final : public QWidget {
  Q_OBJECT

 public:
  explicit MultiSelectionView(AppModelQt& model, QWidget* parent = nullptr);

  QString header() const;
  QCheckBox* editorial() const { return editorial_; }
  PlaceField* place() const { return place_; }
  SeriesKeywords* seriesKeywords() const { return series_; }

 private:
  void refresh();
  void setEditorialForAll(bool on);
  void setPlaceForAll(const Place& place);
  // Writes each selected record, changed by `change`, through its binding.
  void changeEverySelected(const std::function<void(PhotoRecord&)>& change);

  AppModelQt& model_;
  QLabel* header_;
  SeriesKeywords* series_;
  QCheckBox* editorial_;
  PlaceField* place_;
};

}  // namespace tavimond::desktop

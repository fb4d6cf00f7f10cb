#pragma once

// The photo editor: the detail pane while one photo is selected. A preview and the photo's facts, the
// describe button, title and description with their counters, the keyword suggestions, the submission
// check and the editorial switch with its preview. It keeps no copy of the record: every control reads
// the record through the binding and writes each change through it at once (each keystroke); a field
// takes the model's text only when it differs from its own, so the cursor stays where it is.

#include <QScrollArea>
#include <optional>

#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/model/app_model.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tavimond::desktop {

class AgencyFitRow;
class KeywordEditor;
class KeywordSuggestions;
class PlaceField;
class RemovedKeywords;
class SubmissionCheckView;
class SymbolLabel;
class Thumbnail;

class EditorView final : public QScrollArea {
  Q_OBJECT

 public:
  EditorView(app::AppModel& model, ThumbnailCache& thumbnails, const PlaceFinder& places,
             QWidget* parent = nullptr);
  ~EditorView() override;

  // Edits the record with this id; none empties the editor.
  void edit(std::optional<Uuid> id);
  std::optional<Uuid> editing() const;

  // The parts, for the window's tests.
  QLineEdit* titleField() const { return title_; }
  QPlainTextEdit* descriptionField() const { return description_; }
  QLabel* titleCounter() const { return titleCounter_; }
  QLabel* descriptionCounter() const { return descriptionCounter_; }
  QLabel* takenLine() const { return taken_; }
  QPushButton* describeButton() const { return describe_; }
  SymbolLabel* errorLine() const { return error_; }
  SymbolLabel* peopleWarning() const { return people_; }
  QLabel* gpsHint() const { return gpsHint_; }
  QCheckBox* editorialSwitch() const { return editorial_; }
  QLabel* editorialPreview() const { return editorialPreview_; }
  QLabel* editorialWarning() const { return editorialWarning_; }
  Thumbnail* preview() const { return preview_; }
  QLabel* fileNameLabel() const { return fileName_; }
  SubmissionCheckView* checks() const { return checks_; }
  KeywordSuggestions* suggestions() const { return suggestions_; }
  KeywordEditor* keywords() const { return keywords_; }
  AgencyFitRow* fit() const { return fit_; }
  RemovedKeywords* removedKeywords() const { return removed_; }
  PlaceField* place() const { return place_; }

 private:
  void build(const PlaceFinder& places);
  QVBoxLayout* group(const QString& title, QVBoxLayout* into);
  QWidget* header();
  void refresh();
  void write(PhotoRecord record);
  void setCounter(QLabel* counter, std::string_view text, std::size_t limit);
  void sizeDescription();

  app::AppModel& model_;
  ThumbnailCache& thumbnails_;
  app::AppModel::ObserverId observer_;
  std::optional<app::RecordBinding> binding_;
  bool refreshing_ = false;

  Thumbnail* preview_ = nullptr;
  QLabel* fileName_ = nullptr;
  QLabel* pixelSize_ = nullptr;
  QLabel* taken_ = nullptr;
  SymbolLabel* error_ = nullptr;
  SymbolLabel* people_ = nullptr;
  QPushButton* describe_ = nullptr;
  QLineEdit* title_ = nullptr;
  QLabel* titleCounter_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QLabel* descriptionCounter_ = nullptr;
  QVBoxLayout* keywordGroup_ = nullptr;
  KeywordEditor* keywords_ = nullptr;
  AgencyFitRow* fit_ = nullptr;
  KeywordSuggestions* suggestions_ = nullptr;
  RemovedKeywords* removed_ = nullptr;
  PlaceField* place_ = nullptr;
  SubmissionCheckView* checks_ = nullptr;
  QVBoxLayout* placeGroup_ = nullptr;
  QLabel* gpsHint_ = nullptr;
  QCheckBox* editorial_ = nullptr;
  QLabel* editorialPreview_ = nullptr;
  QLabel* editorialWarning_ = nullptr;
};

}  // namespace tavimond::desktop

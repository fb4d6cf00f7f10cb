/*
 * Shows one photo's record on a scrolling page and writes the user's edits back to the model. The
 * widgets are built once; edit() then picks the record by taking a binding to it, and refresh()
 * fills the widgets from that record, both on a switch and when the model reports a relevant
 * change. Edits travel the other way: a handler takes the current record from the binding, changes
 * its own field and hands the whole record to write(). While refresh() runs, refreshing_ is set,
 * so that signals caused by filling the widgets are not taken for edits.
 */
#include "app/desktop/editor/editor_view.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/desktop/editor/agency_fit_row.hpp"
#include "app/desktop/editor/editor_text.hpp"
#include "app/desktop/editor/keyword_editor.hpp"
#include "app/desktop/editor/keyword_suggestions.hpp"
#include "app/desktop/editor/place_field.hpp"
#include "app/desktop/editor/removed_keywords.hpp"
#include "app/desktop/editor/submission_check_view.hpp"
#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/list/thumbnail.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/symbol_label.hpp"
#include "app/desktop/widgets/tab_order.hpp"
#include "core/keywords/editorial_caption.hpp"

namespace tavimond::desktop {
namespace {

using app::AppModel;

QString qt(const std::string& text) { return QString::fromStdString(text); }

void setColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

constexpr int kPreviewSide = 900;

// The text with a zero-width space after every character of each word too long for a line of the facts
// column, so that a wrapping label breaks a long name without spaces instead of growing past its
// column; shorter words still break at their spaces only.
QString breakableAnywhere(const QString& text) {
  // Counted in UTF-16 units: a word of 16 stays whole, one of 17 can break anywhere.
  constexpr qsizetype kLongWord = 16;
  QString result;
  const QStringList words = text.split(' ');
  for (qsizetype w = 0; w < words.size(); ++w) {
    if (w > 0) result += ' ';
    const QString& word = words[w];
    if (word.size() <= kLongWord) {
      result += word;
      continue;
    }
    // Going by graphemes keeps a letter together with its combining accents, and an emoji in one
    // piece, where stepping by QChar could cut them apart. The last boundary is the end of the
    // word, so the loop also copies the tail.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
    qsizetype from = 0;
    while (graphemes.toNextBoundary() != -1) {
      result += word.mid(from, graphemes.position() - from);
      result += QChar(0x200B);
      from = graphemes.position();
    }
  }
  return result;
}

}  // namespace

// The order matters: build() makes every widget that refresh() touches, so it comes before the
// observer is registered and before the first refresh. No photo is bound yet, so that first
// refresh only disables the page.
EditorView::EditorView(AppModel& model, ThumbnailCache& thumbnails, const PlaceFinder& places,
                       QWidget* parent)
    : QScrollArea(parent), model_(model), thumbnails_(thumbnails) {
  setObjectName("photoEditor");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the page wraps to the pane's width
  build(places);
  observer_ = model_.observe([this](const AppModel::Change& change) {
    switch (change.field) {
      case AppModel::Field::photos:
        // A change to another photo is skipped. One that names no record goes through, since it
        // may concern this photo too.
        if (binding_ && change.record && *change.record != binding_->id()) return;
        break;
      case AppModel::Field::running:
      case AppModel::Field::similar:
      case AppModel::Field::memory:
      case AppModel::Field::demand: break;
      // Changes to the remaining fields do not cause a refresh.
      default: return;
    }
    refresh();
  });
  refresh();
}

// The observer's callback holds this, so it must be gone before the editor is.
EditorView::~EditorView() { model_.unobserve(observer_); }

// Adds a heading with an empty column under it and returns that inner column, so that callers put
// their widgets below the heading.
QVBoxLayout* EditorView::group(const QString& title, QVBoxLayout* into) {
  auto* box = new QVBoxLayout;
  box->setSpacing(6);
  auto* label = new QLabel(title);
  setFontSize(label, 1.0, true);
  box->addWidget(label);
  into->addLayout(box);
  return box;
}

// Makes the preview and the facts beside it. Most labels stay empty here, because refresh() sets
// their text and decides which of them show.
QWidget* EditorView::header() {
  auto* head = new QWidget;
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(18);
  preview_ = new Thumbnail(thumbnails_, kPreviewSide, 8, head);
  preview_->setAccessibleName("Photo preview");
  row->addWidget(preview_, 0, Qt::AlignTop);

  auto* facts = new QVBoxLayout;
  facts->setSpacing(6);
  fileName_ = new QLabel;
  fileName_->setTextFormat(Qt::PlainText);
  fileName_->setWordWrap(true);
  setFontSize(fileName_, 1.0, true);
  pixelSize_ = new QLabel;
  makeSecondary(pixelSize_);
  taken_ = new QLabel;
  makeSecondary(taken_);
  error_ = new SymbolLabel(StatusBadge::Symbol::warning, {}, kRed, 1.0);
  people_ = new SymbolLabel(
      StatusBadge::Symbol::person,
      "People are in this photo. Commercial use needs a model release; without one, submit it as editorial.",
      kOrange, kCalloutPoints);
  describe_ = new QPushButton;
  // The binding is read at the moment of the click, so this one connection serves whichever photo
  // is being edited then.
  connect(describe_, &QPushButton::clicked, this, [this] {
    if (binding_) model_.describe(std::vector<Uuid>{binding_->id()}, true);
  });
  for (QWidget* widget : std::initializer_list<QWidget*>{fileName_, pixelSize_, taken_, error_, people_})
    facts->addWidget(widget);
  facts->addSpacing(8);
  facts->addStretch(1);
  facts->addWidget(describe_, 0, Qt::AlignLeft);
  row->addLayout(facts, 1);
  return head;
}

// Runs once, from the constructor. The handlers connected here look at binding_ on each signal
// instead of capturing a record, so they stay valid when edit() changes the photo.
void EditorView::build(const PlaceFinder& places) {
  auto* page = new QWidget;
  page->setMaximumWidth(820);
  auto* outer = new QHBoxLayout;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(18);
  column->addWidget(header());

  auto* titleGroup = group("Title", column);
  title_ = new QLineEdit;
  title_->setObjectName("titleField");
  title_->setPlaceholderText("Main subject first, under 70 characters");
  title_->setAccessibleName("Title");
  titleCounter_ = new QLabel;
  setFontSize(titleCounter_, kCaptionPoints);
  titleGroup->addWidget(title_);
  titleGroup->addWidget(titleCounter_);
  // textEdited comes from the user's typing only, not from setText(), so this handler needs no
  // check of refreshing_.
  connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!binding_) return;
    PhotoRecord record = binding_->get();
    record.title = text.toStdString();
    write(std::move(record));
  });

  auto* descriptionGroup = group("Description", column);
  description_ = new QPlainTextEdit;
  description_->setObjectName("descriptionField");
  description_->setPlaceholderText("One sentence saying what is in the photo");
  description_->setAccessibleName("Description");
  // Tab moves on to the next field instead of typing a tab into the description.
  description_->setTabChangesFocus(true);
  descriptionCounter_ = new QLabel;
  setFontSize(descriptionCounter_, kCaptionPoints);
  sizeDescription();
  descriptionGroup->addWidget(description_);
  descriptionGroup->addWidget(descriptionCounter_);
  // Unlike textEdited above, textChanged also comes when refresh() calls setPlainText(). The
  // height must follow the new text in that case too, so it is set before the check; writing the
  // text back must not happen, so that comes after it.
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    sizeDescription();
    if (refreshing_ || !binding_) return;
    PhotoRecord record = binding_->get();
    record.description = description_->toPlainText().toStdString();
    write(std::move(record));
  });

  keywordGroup_ = group("Keywords", column);
  keywords_ = new KeywordEditor;
  fit_ = new AgencyFitRow;
  suggestions_ = new KeywordSuggestions(model_, places);
  keywordGroup_->addWidget(keywords_);
  keywordGroup_->addWidget(fit_);
  keywordGroup_->addWidget(suggestions_);

  removed_ = new RemovedKeywords;
  column->addWidget(removed_);

  checks_ = new SubmissionCheckView(model_, thumbnails_);
  column->addWidget(checks_);

  placeGroup_ = group("Place and date", column);
  place_ = new PlaceField(places);
  placeGroup_->addWidget(place_);
  gpsHint_ = new QLabel(
      "This photo has no GPS position. Type a town or city so the keywords and the editorial line name the "
      "right place.");
  gpsHint_->setWordWrap(true);
  setFontSize(gpsHint_, kCaptionPoints);
  makeSecondary(gpsHint_);
  editorial_ = new QCheckBox("Editorial (news, events, recognisable people or brands without releases)");
  // setChecked() in refresh() sends toggled as well when the value changes, for example on a
  // switch from an editorial photo to one that is not. Without the check that would count as an
  // edit.
  connect(editorial_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_ || !binding_) return;
    PhotoRecord record = binding_->get();
    record.editorial = on;
    write(std::move(record));
  });
  editorialPreview_ = new QLabel;
  editorialPreview_->setWordWrap(true);
  editorialPreview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFontSize(editorialPreview_, kCalloutPoints);
  editorialPreview_->setMargin(8);
  editorialPreview_->setStyleSheet("QLabel { background: rgba(128, 128, 128, 0.12); border-radius: 6px; }");
  editorialWarning_ = new QLabel(
      "Agencies refuse editorial photos without a place and date. Set the place above; the date comes from "
      "the "
      "photo.");
  editorialWarning_->setWordWrap(true);
  setFontSize(editorialWarning_, kCalloutPoints);
  setColor(editorialWarning_, kRed);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{gpsHint_, editorial_, editorialPreview_, editorialWarning_})
    placeGroup_->addWidget(widget);
  column->addStretch(1);

  // The scroll area resizes this holder to its own width; the page inside stops at its maximum
  // width and stays at the top.
  auto* holder = new QWidget;
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(page, 1, Qt::AlignTop);
  outer->addStretch(0);
  holder->setLayout(outer);
  setWidget(holder);
}

// Choosing the photo already being edited changes nothing, so a half-typed keyword or place search
// survives it. With no id the binding is dropped, and refresh() disables the page without emptying
// its labels.
void EditorView::edit(std::optional<Uuid> id) {
  if (id && binding_ && binding_->id() == *id) return;
  binding_.reset();
  if (id) binding_ = model_.binding(*id);
  // Each photo starts with an empty entry, a collapsed removed list and an empty place search.
  keywords_->entry()->clear();
  // Ends a chip drag begun on the previous photo: the keyword editor refuses drops while no
  // keyword is marked as dragged.
  keywords_->setDragging(std::nullopt);
  removed_->collapse();
  place_->reset();
  refresh();
}

std::optional<Uuid> EditorView::editing() const {
  return binding_ ? std::optional<Uuid>(binding_->id()) : std::nullopt;
}

// Replaces the whole record, so callers should start from a fresh binding_->get(); an old copy
// would undo changes made since it was taken. Without a binding the record is dropped.
void EditorView::write(PhotoRecord record) {
  if (binding_) binding_->set(std::move(record));
}

// Sets the color on every call, in both directions, so the red goes away once the text is short
// enough again.
void EditorView::setCounter(QLabel* counter, std::string_view text, std::size_t limit) {
  const CounterText value = CounterText::of(text, limit);
  counter->setText(qt(value.text));
  setColor(counter, value.over ? kRed : palette().color(QPalette::PlaceholderText));
}

// Fits the field's height to its text. A block is one paragraph, and its layout counts the lines
// it wraps to; a block not laid out yet counts as one line. With a line height of 17, a frame of 1
// and a margin of 4, three lines give 3 * 17 + 2 * (1 + 4) = 61 pixels.
void EditorView::sizeDescription() {
  // Two lines to five; more scrolls inside the field.
  const int line = QFontMetrics(description_->font()).lineSpacing();
  const auto* document = description_->document();
  int lines = 0;
  for (auto block = document->begin(); block != document->end(); block = block.next())
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  lines = std::clamp(lines, 2, 5);
  const int frame = 2 * (description_->frameWidth() + static_cast<int>(document->documentMargin()));
  description_->setFixedHeight(lines * line + frame);
}

// Fills every control from the bound record. The return without a binding comes before refreshing_
// is set, so the flag cannot stay on and block later edits.
void EditorView::refresh() {
  widget()->setEnabled(binding_.has_value());
  if (!binding_) return;
  refreshing_ = true;
  // One copy serves the whole pass, so all controls show the same state of the record.
  const PhotoRecord rec = binding_->get();
  preview_->setPath(rec.path);
  // The ratio is scaled up by 1000 so that whole-number sizes keep its precision. A ratio of 1.5
  // makes 1500 by 1000, which fits the 420 by 320 box as 420 by 280; a square photo gets 320 by
  // 320.
  const double ratio = editor::aspectRatio(rec.info);
  const QSize frame =
      QSize(static_cast<int>(std::lround(ratio * 1000)), 1000).scaled(420, 320, Qt::KeepAspectRatio);
  preview_->setFixedSize(frame);

  fileName_->setText(breakableAnywhere(qt(rec.filename())));
  // The tooltip and the accessible name take the plain file name, without the zero-width spaces
  // put into the visible one.
  fileName_->setToolTip(qt(rec.filename()));
  fileName_->setAccessibleName(qt(rec.filename()));
  pixelSize_->setText(qt(editor::pixelSize(rec.info)));
  const auto taken = editor::takenLine(rec);
  taken_->setText(qt(taken.value_or("")));
  taken_->setVisible(taken.has_value());
  // An error text left on a record with another status stays hidden.
  error_->setVisible(rec.status == PhotoRecord::Status::failed && rec.error.has_value());
  error_->setText(qt(rec.error.value_or("")));
  people_->setVisible(editor::showsPeopleWarning(rec));
  describe_->setText(qt(editor::describeTitle(rec.status)));
  describe_->setEnabled(!model_.running());

  if (title_->text().toStdString() != rec.title) title_->setText(qt(rec.title));
  setCounter(titleCounter_, rec.title, editor::kTitleLimit);
  // The comparison also spares the undo history, which setPlainText() clears.
  if (description_->toPlainText().toStdString() != rec.description)
    description_->setPlainText(qt(rec.description));
  setCounter(descriptionCounter_, rec.description, editor::kDescriptionLimit);

  // For the parts that return a complete record. The keyword editor and the place field return
  // only their own value, so their callbacks put it into a freshly read record.
  const auto writer = [this](PhotoRecord next) { write(std::move(next)); };
  keywords_->display(rec.keywords, [this](std::vector<std::string> list) {
    if (!binding_) return;
    PhotoRecord next = binding_->get();
    next.keywords = std::move(list);
    write(std::move(next));
  });
  fit_->display(rec.keywords);
  suggestions_->display(rec, writer);
  removed_->setVisible(!rec.removed.empty());
  // This part gets a way to read the record as well, so it can work from the current one instead
  // of the copy shown here. The empty record handed out without a binding goes nowhere, since
  // write() drops it.
  removed_->display(
      rec, [this] { return binding_ ? binding_->get() : PhotoRecord{}; }, writer);
  checks_->display(rec, writer);
  place_->display(rec.place, [this](std::optional<Place> chosen) {
    if (!binding_) return;
    PhotoRecord next = binding_->get();
    next.place = std::move(chosen);
    write(std::move(next));
  });

  // Either a place or a GPS position is enough to hide the hint.
  gpsHint_->setVisible(!rec.place && editor::lacksGpsPosition(rec));
  editorial_->setChecked(rec.editorial);
  // An editorial photo shows either the preview or the warning, depending on whether the line
  // could be built; any other photo shows neither.
  const std::string line = editor::editorialLine(rec);
  editorialPreview_->setVisible(rec.editorial && !line.empty());
  editorialWarning_->setVisible(rec.editorial && line.empty());
  if (rec.editorial && !line.empty())
    editorialPreview_->setText(qt(EditorialCaption::apply(line, rec.description)));
  // Cleared only after the last control is filled, because setPlainText() and setChecked() send
  // their signals during the call.
  refreshing_ = false;
  // Chips, suggestions, check rows and place results were made again: Tab goes down the page.
  orderTabsDownThePage(widget());
}

}  // namespace tavimond::desktop

/*
 * Shows what is known about one photo before it is submitted, as a column of rows under a fixed
 * title. `display` condenses everything the rows depend on into one string and calls `rebuild`
 * only when that string differs from the last one. `rebuild` empties the column and fills it again
 * from the record and the model's groups of similar photos. Clicks lead back out in two ways: a
 * thumbnail sets the model's selection, and the copy-space button hands a changed record to the
 * callback given to `display`.
 */
#include "app/desktop/editor/submission_check_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/editor/editor_text.hpp"
#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/list/thumbnail.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/symbol_label.hpp"
#include "core/json/json_writer.hpp"

namespace tavimond::desktop {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

SubmissionCheckView::SubmissionCheckView(app::AppModel& model, ThumbnailCache& thumbnails, QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(thumbnails) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* title = new QLabel("Submission check", this);
  setFontSize(title, 1.0, true);
  column->addWidget(title);
  // Kept apart from the title's layout, so that `rebuild` can empty this one without touching the
  // title.
  content_ = new QVBoxLayout;
  content_->setSpacing(6);
  column->addLayout(content_);
}

void SubmissionCheckView::display(const PhotoRecord& record, const std::function<void(PhotoRecord)>& write) {
  // Stored before the early return below, so the copy-space button uses the newest callback even
  // when the rows stay as they are.
  write_ = write;
  // What the content depends on: the report, the pixel size, the keywords (copy space) and the group.
  std::string basis = record.id.string();
  // A record without a report adds nothing here, so the arrival of its report changes the string
  // and replaces the busy row.
  if (record.checks) basis += json::write(record.checks->toJson());
  basis += "|" + std::to_string(record.info.pixelWidth) + "x" + std::to_string(record.info.pixelHeight);
  basis += "|" + std::to_string(editor::copySpaceHint(record).has_value());
  // Each similar photo adds its id and whether it is still in the batch: A present and B removed
  // give "|A+|B-". Removing B therefore rebuilds the strip, although the group itself is
  // unchanged.
  if (const auto group = model_.similar().find(record.id); group != model_.similar().end())
    for (const auto& id : group->second) basis += "|" + id.string() + (model_.index(id) ? "+" : "-");
  // Skipping an equal basis keeps the existing widgets, and with them the keyboard focus on a
  // thumbnail button.
  if (basis == shown_) return;
  shown_ = std::move(basis);
  rebuild(record);
}

QWidget* SubmissionCheckView::similarBlock(const std::vector<Uuid>& ids) {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // The label counts the whole group, while the strip below looks at its first six ids only.
  column->addWidget(new SymbolLabel(StatusBadge::Symbol::squares, qt(editor::similarLabel(ids.size())),
                                    kOrange, kCalloutPoints, block));
  auto* strip = new QHBoxLayout;
  // The limit is on ids looked at, not on buttons made: of eight ids with two of the first six
  // gone, four buttons appear.
  for (std::size_t i = 0; i < ids.size() && i < 6; ++i) {
    const auto position = model_.index(ids[i]);
    if (!position) continue;  // left the batch: counted, not shown
    const PhotoRecord& other = model_.photos()[*position];
    auto* button = new QToolButton(block);
    button->setAutoRaise(true);
    button->setFixedSize(56, 42);
    button->setFocusPolicy(Qt::StrongFocus);
    // The picture leaves a frame free, drawn in the highlight colour while the button has the focus
    // (Space then selects that photo, as a click does).
    button->setStyleSheet(
        QString("QToolButton { border: 2px solid transparent; border-radius: 4px; padding: 0; }"
                " QToolButton:focus { border-color: %1; }")
            .arg(button->palette().color(QPalette::Highlight).name()));
    button->setToolTip(qt(other.filename()));
    button->setAccessibleName(qt(other.filename()));
    auto* picture = new Thumbnail(thumbnails_, 120, 4, button);
    // 2 px on each side of the 56 x 42 button stay free for the border: 56 - 4 = 52 and 42 - 4 =
    // 38.
    picture->setGeometry(2, 2, 52, 38);
    // The picture covers most of the button and would otherwise take the clicks meant for it.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPath(other.path);
    // A copy for the click handler, which runs long after `ids` and `other` may have become
    // invalid.
    const Uuid id = ids[i];
    connect(button, &QToolButton::clicked, this, [this, id] { model_.setSelection({id}); });
    strip->addWidget(button);
  }
  strip->addStretch(1);
  column->addLayout(strip);
  return block;
}

void SubmissionCheckView::rebuild(const PhotoRecord& record) {
  // `takeAt` passes ownership of the layout item to the caller, but not its widget, so the two are
  // freed separately.
  while (auto* item = content_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();  // a button may be deleting its own row: gone at once, freed later
      widget->deleteLater();
    }
    delete item;
  }
  if (!record.checks) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* busy = new QProgressBar(row);
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    busy->setRange(0, 0);
    busy->setFixedSize(60, 8);
    busy->setTextVisible(false);
    auto* text = new QLabel("Checking...", row);
    makeSecondary(text);
    line->addWidget(busy);
    line->addWidget(text);
    line->addStretch(1);
    content_->addWidget(row);
    // Until there is a report, the similar photos and the copy-space hint are held back too.
    return;
  }
  const auto findings = record.checks->findings(record.info.pixelWidth, record.info.pixelHeight);
  const auto group = model_.similar().find(record.id);
  // Also guards the use of `group->second` further down, where `group` could be the end iterator.
  const bool hasSimilar = group != model_.similar().end() && !group->second.empty();
  // Tested before the empty findings, so that a check that did not run cannot reach the all-clear
  // branch.
  if (record.checks->isUnchecked()) {
    content_->addWidget(new SymbolLabel(StatusBadge::Symbol::warning, "This photo could not be checked.",
                                        kOrange, kCalloutPoints, this));
  } else if (findings.empty() && !hasSimilar) {
    auto* clear = new SymbolLabel(
        StatusBadge::Symbol::checkmark,
        "Nothing a reviewer is likely to flag was found. Check focus at 100% yourself before you submit.",
        palette().color(QPalette::PlaceholderText), kCalloutPoints, this);
    content_->addWidget(clear);
  }
  for (const auto& finding : findings)
    content_->addWidget(
        new SymbolLabel(StatusBadge::Symbol::warning, qt(finding.message), kOrange, kCalloutPoints, this));
  if (hasSimilar) content_->addWidget(similarBlock(group->second));
  if (const auto hint = editor::copySpaceHint(record)) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(qt(*hint), row);
    setFontSize(text, kCalloutPoints);
    makeSecondary(text);
    auto* add = linkButton("Add \"copy space\"", row);
    // Captures the id, not the record: the click reads the record afresh, so edits made since
    // these rows were built are kept when the whole record is replaced.
    connect(add, &QPushButton::clicked, this, [this, id = record.id] {
      const auto position = model_.index(id);
      // The photo may have left the batch by now, and calling an empty `std::function` would
      // throw.
      if (!position || !write_) return;
      PhotoRecord next = model_.photos()[*position];
      next.keywords.push_back("copy space");
      write_(std::move(next));
    });
    line->addWidget(text);
    line->addWidget(add);
    line->addStretch(1);
    content_->addWidget(row);
  }
}

}  // namespace tavimond::desktop

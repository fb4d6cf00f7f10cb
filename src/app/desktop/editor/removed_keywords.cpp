/*
 * Lists removed keywords in a group that folds open, each with a button to restore it. display
 * reduces the record's entries to one per keyword and rebuilds the rows only when that list
 * differs from the one shown. Restoring does not use the displayed record: it reads the stored one
 * through the given reader and saves through the writer, so both callbacks must stay usable as
 * long as the rows can be clicked.
 */
#include "app/desktop/editor/removed_keywords.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/editor/keyword_rules.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/symbol_label.hpp"

namespace tavimond::desktop {

RemovedKeywords::RemovedKeywords(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toggle_ = new QToolButton(this);
  toggle_->setCheckable(true);
  toggle_->setAutoRaise(true);
  toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The arrow and the hidden content are set by hand to match the unchecked start, since toggled
  // fires only on a change.
  toggle_->setArrowType(Qt::RightArrow);
  setFontSize(toggle_, kCalloutPoints);
  makeSecondary(toggle_);
  content_ = new QWidget(this);
  rows_ = new QVBoxLayout(content_);
  rows_->setContentsMargins(0, 4, 0, 0);
  rows_->setSpacing(4);
  content_->setVisible(false);
  connect(toggle_, &QToolButton::toggled, this, [this](bool on) {
    toggle_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(on);
  });
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  column->addWidget(content_);
}

bool RemovedKeywords::open() const { return toggle_->isChecked(); }

// The toggled handler does the hiding; on a group already closed nothing is emitted.
void RemovedKeywords::collapse() { toggle_->setChecked(false); }

void RemovedKeywords::display(const PhotoRecord& record, std::function<PhotoRecord()> read,
                              std::function<void(PhotoRecord)> write) {
  // Replaced even when the rows stay, because existing buttons reach the callbacks through these
  // members.
  read_ = std::move(read);
  write_ = std::move(write);
  auto unique = keywords::uniqueRemoved(record.removed);
  // Compared after duplicates are dropped, so one more entry for a keyword already listed rebuilds
  // nothing. built_ makes the first call set the label even for an empty list.
  if (built_ && unique == shown_) return;
  shown_ = std::move(unique);
  built_ = true;
  rebuild();
}

void RemovedKeywords::rebuild() {
  while (auto* item = rows_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  toggle_->setText(QString::fromStdString(keywords::removedLabel(shown_.size())));
  for (const auto& entry : shown_) {
    auto* row = new QWidget(content_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* keyword = new QLabel(QString::fromStdString(entry.keyword), row);
    keyword->setTextFormat(Qt::PlainText);
    auto* reason =
        new QLabel(QString::fromUtf8(Suggestion::label(entry.reason).data(),
                                     static_cast<qsizetype>(Suggestion::label(entry.reason).size())),
                   row);
    setFontSize(reason, kCaptionPoints);
    makeSecondary(reason);
    auto* back = linkButton("Put Back", row);
    // The word is a copy held by the button: a write may lead back to display and replace shown_
    // while putBack still needs it.
    connect(back, &QPushButton::clicked, this, [this, word = entry.keyword] { putBack(word); });
    line->addWidget(keyword);
    line->addWidget(reason);
    line->addStretch(1);
    line->addWidget(back);
    rows_->addWidget(row);
  }
}

void RemovedKeywords::putBack(const std::string& keyword) {
  if (!write_ || !read_) return;
  PhotoRecord next = read_();
  // A missing keyword takes two writes: the first stores it, then the record is read again so that
  // the second, which drops the entries, starts from what was stored. If the keyword is already
  // there, one write is enough.
  if (std::find(next.keywords.begin(), next.keywords.end(), keyword) == next.keywords.end()) {
    next.keywords.push_back(keyword);
    write_(next);
    next = read_();  // as stored: edited now
  }
  // All entries of the keyword go, not just the one shown: from {sky, sky, sea}, dropping a single
  // sky would leave its row in place.
  std::erase_if(next.removed, [&](const Suggestion::Removed& entry) { return entry.keyword == keyword; });
  write_(next);
}

}  // namespace tavimond::desktop

/*
 * Shows a photo's keywords as a flow of chips and lets the user add, remove and reorder them by
 * button, key or drag. An edit does not touch keywords_ itself: it works out a new list and hands
 * it to the write_ callback, and the chips change when the owner passes the new list back through
 * display(). Chips are thrown away and made again on each change of the list, so the keyboard
 * focus is carried over as a position in focusAfterRebuild_, and a drag as a keyword in dragging_.
 */
#include "app/desktop/editor/keyword_editor.hpp"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/editor/keyword_rules.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/flow_layout.hpp"

namespace tavimond::desktop {
namespace {

constexpr std::size_t kFirstTen = 10;

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The position is used only here, for the tint and the tooltip. A chip never changes its place; a
// new order makes new chips.
KeywordChip::KeywordChip(KeywordEditor& editor, const std::string& keyword, std::size_t position,
                         QWidget* parent)
    : QFrame(parent), editor_(editor), keyword_(keyword) {
  setAcceptDrops(true);
  // Lets a click or Tab focus the chip, which keyPressEvent() needs to receive its keys.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(qt(keyword));
  setAccessibleDescription("Delete removes it; Ctrl+Left and Ctrl+Right move it");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  auto* text = new QLabel(qt(keyword), this);
  text->setTextFormat(Qt::PlainText);
  auto* close = new QToolButton(this);
  close->setText(QString::fromUtf8("\u2715"));
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);  // the chip itself takes Delete
  close->setAccessibleName("Remove " + qt(keyword));
  setFontSize(close, 0.8);
  close->setStyleSheet("QToolButton { border: none; padding: 0; }");
  connect(close, &QToolButton::clicked, this, [this] { editor_.remove(keyword_); });
  row->addWidget(text);
  row->addWidget(close);
  // The tint and the tooltip follow the position: the first ten weigh most at two agencies.
  const bool first = position < kFirstTen;
  QColor fill = first ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
  fill.setAlphaF(first ? 0.18 : 0.12);
  // Half the chip's inner height, the text plus the margins of 4 above and below, gives round
  // ends: a text 16 high gets a radius of 12.
  const int radius = (text->sizeHint().height() + 8) / 2;
  const QColor focus = palette().color(QPalette::Highlight);
  // Style sheets write the :: of a namespace as --. Naming the class keeps the style off the label
  // and button inside. The transparent border holds the space of the focus border, so the chip
  // does not change size when focused.
  setStyleSheet(
      QString("tavimond--desktop--KeywordChip { background: rgba(%1, %2, %3, %4); border-radius: %5px;"
              " border: 2px solid transparent; }"
              " tavimond--desktop--KeywordChip:focus { border-color: %6; }")
          .arg(fill.red())
          .arg(fill.green())
          .arg(fill.blue())
          .arg(fill.alphaF())
          .arg(radius)
          .arg(focus.name()));
  setProperty("firstTen", first);
  setToolTip(first ? "One of the first ten keywords, which Adobe and Alamy weigh most" : "Drag to reorder");
}

void KeywordChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = event->position().toPoint();
  QFrame::mousePressEvent(event);
}

void KeywordChip::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // A small movement during a click does not start a drag. The call below must stay the last step,
  // because a drop can replace this chip before startDrag() returns.
  if ((event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance()) return;
  editor_.startDrag(*this);
}

void KeywordChip::dragEnterEvent(QDragEnterEvent* event) {
  // Only while this editor's own chip drag is under way, so that text from elsewhere is refused.
  if (event->mimeData()->hasText() && editor_.dragging()) event->acceptProposedAction();
}

void KeywordChip::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText() && editor_.dragging()) event->acceptProposedAction();
}

// The chip dropped on names the target by its keyword; drop() works out the new order.
void KeywordChip::dropEvent(QDropEvent* event) {
  if (editor_.drop(keyword_)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void KeywordChip::keyPressEvent(QKeyEvent* event) {
  const auto position = editor_.positionOf(keyword_);
  const bool ctrl = event->modifiers() == Qt::ControlModifier;
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
      event->modifiers() == Qt::NoModifier) {
    // Set before remove(), because the rebuild may happen during that call. Focus then goes to the
    // chip that moves into the gap.
    editor_.focusAfterRebuild_ = position;
    editor_.remove(keyword_);
  } else if (ctrl && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
    editor_.shift(position, event->key() == Qt::Key_Left ? -1 : 1);
  } else {
    // Keys not handled here go on to the base class.
    QFrame::keyPressEvent(event);
  }
}

KeywordEditor::KeywordEditor(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  chipArea_ = new QWidget(this);
  flow_ = new FlowLayout(6, chipArea_);
  flow_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(chipArea_);
  auto* row = new QHBoxLayout;
  entry_ = new QLineEdit(this);
  entry_->setObjectName("keywordEntry");
  entry_->setPlaceholderText("Add keywords, separated by commas");
  entry_->setAccessibleName("Add keywords, separated by commas");
  add_ = new QPushButton("Add", this);
  add_->setEnabled(false);
  // clear() in add() sends textChanged too, so the button turns itself off again after adding.
  connect(entry_, &QLineEdit::textChanged, this,
          [this](const QString& text) { add_->setEnabled(!text.trimmed().isEmpty()); });
  connect(entry_, &QLineEdit::returnPressed, this, [this] { add(); });
  connect(add_, &QPushButton::clicked, this, [this] { add(); });
  row->addWidget(entry_, 1);
  row->addWidget(add_);
  column->addLayout(row);
}

// The new callback is stored even when the list is unchanged. built_ lets the first call through
// when its list is empty, so that rebuild() hides the chip area.
void KeywordEditor::display(const std::vector<std::string>& keywords, Write write) {
  write_ = std::move(write);
  if (built_ && keywords == keywords_) {
    // No rebuild is coming, so the waiting focus position is dropped; otherwise a later, unrelated
    // rebuild would pull the focus to a chip.
    focusAfterRebuild_.reset();
    return;
  }
  keywords_ = keywords;
  built_ = true;
  rebuild();
}

// Read from the layout, so the chips come in the order of the keywords.
std::vector<KeywordChip*> KeywordEditor::chips() const {
  std::vector<KeywordChip*> result;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto* chip = qobject_cast<KeywordChip*>(flow_->itemAt(i)->widget())) result.push_back(chip);
  return result;
}

void KeywordEditor::rebuild() {
  // takeAt() gives up ownership of the layout item, so it is deleted here, separately from its
  // widget.
  while (auto* item = flow_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();  // the chip whose button was pressed is still in its click: freed later
      widget->deleteLater();
    }
    delete item;
  }
  for (std::size_t i = 0; i < keywords_.size(); ++i)
    flow_->addWidget(new KeywordChip(*this, keywords_[i], i, chipArea_));
  chipArea_->setVisible(!keywords_.empty());
  updateGeometry();
  if (focusAfterRebuild_) {
    const auto made = chips();
    if (made.empty()) {
      entry_->setFocus(Qt::OtherFocusReason);
    } else {
      // Removing the last of five chips asks for position 4, but only 0 to 3 remain, so the focus
      // goes to 3. With no chip left it goes to the entry field above.
      made[std::min(*focusAfterRebuild_, made.size() - 1)]->setFocus(Qt::OtherFocusReason);
    }
    focusAfterRebuild_.reset();
  }
}

// Gives the size of the list for a keyword that is not in it, which shift() rejects.
std::size_t KeywordEditor::positionOf(const std::string& keyword) const {
  return static_cast<std::size_t>(std::find(keywords_.begin(), keywords_.end(), keyword) - keywords_.begin());
}

// Swaps a keyword with its neighbor; only the sign of step counts. In a, b, c, position 2 with
// step -1 gives a, c, b and focus on position 1. A move past either end does nothing.
void KeywordEditor::shift(std::size_t position, int step) {
  if (position >= keywords_.size()) return;
  if ((step < 0 && position == 0) || (step > 0 && position + 1 >= keywords_.size())) return;
  const std::size_t to = step < 0 ? position - 1 : position + 1;
  auto next = keywords_;
  std::swap(next[position], next[to]);
  focusAfterRebuild_ = to;
  if (write_) write_(next);
}

// The entry is cleared even when the text added nothing new, and the list is written only when it
// changed.
void KeywordEditor::add() {
  const auto next = keywords::added(keywords_, entry_->text().toStdString());
  if (next != keywords_ && write_) write_(next);
  entry_->clear();
}

void KeywordEditor::remove(const std::string& keyword) {
  const auto next = keywords::removed(keywords_, keyword);
  if (next != keywords_ && write_) write_(next);
}

void KeywordEditor::startDrag(KeywordChip& chip) {
  auto* drag = new QDrag(this);  // not the chip: a drop rebuilds the chips while exec() runs
  auto* payload = new QMimeData;
  payload->setText(qt(chip.keyword()));
  payload->setData(KeywordChip::kMimeType, QByteArray::fromStdString(chip.keyword()));
  drag->setMimeData(payload);
  drag->setPixmap(chip.grab());
  // Copied before exec(), which returns only when the drag is over; by then a drop may have
  // replaced the chip.
  dragging_ = chip.keyword();
  drag->exec(Qt::MoveAction);
  // However the drag ended, it is over: a later drop from elsewhere must not count as this one.
  dragging_.reset();
  drag->deleteLater();
}

// Returns whether the drop was taken. A drop that leaves the order as it was is taken too, but
// writes nothing.
bool KeywordEditor::drop(const std::string& target) {
  if (!dragging_) return false;
  const auto next = keywords::reordered(keywords_, *dragging_, target);
  if (!next) return false;
  // The drag is marked as done before the write, which may rebuild the chips.
  dragging_.reset();
  if (*next != keywords_ && write_) write_(*next);
  return true;
}

}  // namespace tavimond::desktop

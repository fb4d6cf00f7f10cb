/*
 * Shows how a keyword list fits each limit as a row of symbol and text pairs. The constructor
 * creates the labels once, and display() later rewrites them in place. The last lines shown are
 * kept, both to skip needless repaints and to answer lines().
 */
#include "app/desktop/editor/agency_fit_row.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {

AgencyFitRow::AgencyFitRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The number of pairs is fixed here from an empty keyword list. display() fills them by index,
  // so line i always lands in pair i.
  for (std::size_t i = 0; i < keywords::fitLines({}).size(); ++i) {
    auto* symbol = new QLabel(this);
    auto* text = new QLabel(this);
    setFontSize(text, kCaptionPoints);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(3);
    pair->addWidget(symbol);
    pair->addWidget(text);
    row->addLayout(pair);
    symbols_.push_back(symbol);
    texts_.push_back(text);
  }
  row->addStretch(1);
}

void AgencyFitRow::display(const std::vector<std::string>& keywords) {
  auto lines = keywords::fitLines(keywords);
  // lines_ starts empty, so the first non-empty result passes this test and fills the labels.
  if (lines.size() == lines_.size() &&
      std::equal(lines.begin(), lines.end(), lines_.begin(),
                 [](const auto& a, const auto& b) { return a.text == b.text && a.fits == b.fits; }))
    return;
  lines_ = std::move(lines);
  QStringList spoken;
  for (std::size_t i = 0; i < lines_.size() && i < texts_.size(); ++i) {
    const QColor color = lines_[i].fits ? palette().color(QPalette::PlaceholderText) : kOrange;
    texts_[i]->setText(QString::fromStdString(lines_[i].text));
    QPalette palette = texts_[i]->palette();
    palette.setColor(QPalette::WindowText, color);
    texts_[i]->setPalette(palette);
    // The symbol is as tall as the text's font.
    const int side = QFontMetrics(texts_[i]->font()).height();
    symbols_[i]->setPixmap(symbolPixmap(
        lines_[i].fits ? StatusBadge::Symbol::checkmark : StatusBadge::Symbol::warning, color, side));
    spoken << texts_[i]->text();
  }
  setAccessibleName(spoken.join(", "));
}

}  // namespace tavimond::desktop

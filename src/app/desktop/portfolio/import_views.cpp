/*
 * Builds two views out of Qt widgets: the panel of a report waiting to be imported, and the result
 * of a finished import. ImportPanel lays its widgets out once, in its constructor; after that a
 * user's choice goes through edit() to the controller, and update() writes the controller's answer
 * back into the widgets. The handlers listen to signals that Qt sends for user actions (activated,
 * textEdited, clicked) and not for setCurrentIndex(), setText() or setChecked(), so update() can
 * set widgets without starting another edit. The preview alone is thrown away and rebuilt, for a
 * new parse result.
 */
#include "app/desktop/portfolio/import_views.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/wheel_guard.hpp"
#include "app/portfolio/import_texts.hpp"

namespace tavimond::desktop {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The label is made without a parent: the layout it is added to hands it to that layout's widget,
// which then deletes it.
QLabel* calloutLabel(const QString& text, bool secondary = false) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFontSize(label, kCalloutPoints);
  if (secondary) makeSecondary(label);
  return label;
}

// Plain text, because a headline can be a file name: characters such as < and & must show as they
// are and not be read as markup.
QLabel* headline(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  setFontSize(label, 1.0, true);
  return label;
}

// Starts from the widget's own palette, so that its other colour roles stay. showImportState()
// undoes this with a default QPalette.
void makeOrange(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, QColor(0xE0, 0x7A, 0x10));
  widget->setPalette(palette);
}

// Pairs a picker's label with a pointer to the ColumnMap member it sets, so that one loop can
// build the pickers and one handler can serve them. buildMappingForm() walks four entries from the
// start of each array below: a column added to one side needs that count changed too.
struct ColumnChoice {
  const char* label;
  ColumnMap::Column ColumnMap::*field;
};
const ColumnChoice leftColumns[] = {{"Earnings (what you were paid)", &ColumnMap::net},
                                    {"Date", &ColumnMap::date},
                                    {"Agency's photo ID", &ColumnMap::assetID},
                                    {"File name", &ColumnMap::fileName}};
const ColumnChoice rightColumns[] = {{"Title", &ColumnMap::title},
                                     {"Licence type", &ColumnMap::license},
                                     {"Currency", &ColumnMap::currency},
                                     {"Status (for portfolio lists)", &ColumnMap::status}};

}  // namespace

// The box comes back without a parent, so the caller has to put it into a layout. The toggle
// starts unchecked, and the arrow and the hidden list below are set by hand to match, since
// toggled is sent only when the state changes.
QWidget* disclosure(const QString& title, const std::vector<std::string>& lines, int maxHeight) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* toggle = new QToolButton;
  toggle->setText(title);
  toggle->setCheckable(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setAutoRaise(true);
  setFontSize(toggle, kCalloutPoints);
  auto* list = new QListWidget;
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The constant is used as a factor on the list's own point size, so the text follows the
  // desktop's font setting.
  mono.setPointSizeF(list->font().pointSizeF() * kCaptionPoints);
  list->setFont(mono);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  // One row's height is measured and used for the others, which keeps a long list quick to lay
  // out; it holds because the lines share one font and do not wrap.
  list->setUniformItemSizes(true);
  list->setTextElideMode(Qt::ElideRight);
  for (const auto& line : lines) list->addItem(q(line));
  list->setMaximumHeight(maxHeight);
  list->setVisible(false);
  QObject::connect(toggle, &QToolButton::toggled, list, [toggle, list](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    list->setVisible(open);
  });
  column->addWidget(toggle, 0, Qt::AlignLeft);
  column->addWidget(list);
  return box;
}

// The controller must have a pending report here, since it is dereferenced without a test. build()
// has to come before update(), which writes into the widgets that build() makes.
ImportPanel::ImportPanel(app::PortfolioController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  build(*controller_.pending());
  guardWheel(this);  // it scrolls in a small window
  update();
}

// Does nothing when the report has gone in the meantime. The callback runs before this returns, so
// the handlers may capture their local values by reference.
void ImportPanel::edit(const std::function<void(app::PortfolioController::Pending&)>& change) {
  if (!controller_.pending()) return;
  auto copy = *controller_.pending();
  change(copy);
  controller_.change(std::move(copy));
}

// Runs once for a panel, and the branch taken on the detected format lasts as long as the panel.
// With a format there is no mapping form: agency_ and headerRow_ stay null and columns_ stays
// empty, which update() and fillPickers() allow for.
void ImportPanel::build(const app::PortfolioController::Pending& pending) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);

  auto* top = new QHBoxLayout;
  top->addWidget(headline(q(pending.fileName())));
  top->addStretch(1);
  cancel_ = new QPushButton("Cancel");
  import_ = new QPushButton("Import");
  import_->setDefault(true);
  top->addWidget(cancel_);
  top->addWidget(import_);
  column->addLayout(top);
  connect(cancel_, &QPushButton::clicked, this, [this] { controller_.cancelPending(); });
  importNote_ = new QLabel;
  importNote_->setObjectName("importNote");
  importNote_->setWordWrap(true);
  importNote_->setVisible(false);
  column->addWidget(importNote_);
  connect(import_, &QPushButton::clicked, this, [this] { confirm(); });
  // A plain window has no default button: Return and Enter press Import while it may be pressed.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (import_->isEnabled()) import_->click();
    });
  }

  if (const auto& format = pending.detection.format) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* symbol = new QLabel;
    const auto icon = style()->standardIcon(format->verified ? QStyle::SP_DialogApplyButton
                                                             : QStyle::SP_MessageBoxQuestion);
    symbol->setPixmap(icon.pixmap(16, 16));
    auto* detected = new QLabel("Detected: " + q(format->title));
    detected->setObjectName("detected");
    if (!format->verified) makeOrange(detected);
    row->addWidget(symbol);
    row->addWidget(detected);
    row->addStretch(1);
    if (!format->verified) {
      // An assumed layout may be another agency's export that only looks like it.
      auto* choose = new QPushButton("Choose Columns...");
      connect(choose, &QPushButton::clicked, this, [this] { controller_.chooseColumns(); });
      row->addWidget(choose);
    }
    column->addLayout(row);
    column->addWidget(calloutLabel(q(format->note), true));
  } else {
    // Without a single detected format, the text is made from the agencies of the candidates, and
    // the user maps the columns in the form below it.
    std::vector<std::string> agencies;
    for (const auto& candidate : pending.detection.candidates) agencies.push_back(candidate.agency);
    auto* text = new QLabel(q(app::unknownLayoutText(agencies)));
    text->setWordWrap(true);
    column->addWidget(text);
    buildMappingForm(column, pending);
  }

  auto* currencyRow = new QHBoxLayout;
  currencyRow->addWidget(new QLabel("Currency when the file names none"));
  currency_ = new QComboBox;
  currency_->setAccessibleName("Currency when the file names none");
  for (const auto& code : app::defaultCurrencies()) currency_->addItem(q(code));
  currency_->setMaximumWidth(300);
  currencyRow->addWidget(currency_);
  currencyRow->addStretch(1);
  column->addLayout(currencyRow);
  connect(currency_, &QComboBox::activated, this, [this](int index) {
    const auto code = currency_->itemText(index).toStdString();
    edit([&](auto& copy) { copy.options.defaultCurrency = code; });
  });

  mappingError_ = new QLabel;
  mappingError_->setWordWrap(true);
  makeOrange(mappingError_);
  column->addWidget(mappingError_);

  // An empty layout that holds the preview's place at the bottom of the panel; update() puts the
  // current preview widget into it.
  previewHost_ = new QVBoxLayout;
  previewHost_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(previewHost_);
}

// open() does not block, so the answer arrives later through finished. Only the Replace button
// leads to confirm(true); Cancel or closing the box leaves the pending report as it was.
void ImportPanel::confirm() {
  const auto question = controller_.replaceQuestion();
  if (!question) {
    controller_.confirm();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, "Portfolio", q(*question), QMessageBox::NoButton, this);
  box->setObjectName("replaceImport");
  auto* replace = box->addButton("Replace", QMessageBox::AcceptRole);
  box->addButton(QMessageBox::Cancel);
  // The box frees itself once it is closed. It is also a child of the panel, so it goes with the
  // panel if that is deleted first.
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, replace] {
    if (box->clickedButton() == replace) controller_.confirm(true);
  });
  box->open();
}

// The position in the box is the value: entry 0 is month first and entry 1 is day first, so the
// two addItem() calls must keep this order. Picking the second entry sends index 1, and dayFirst
// becomes true.
void ImportPanel::addDateOrder(QVBoxLayout* lines, bool dayFirst) {
  auto* order = new QComboBox;
  order->setObjectName("dateOrder");
  order->setAccessibleName("Date order");
  order->addItem(app::kMonthFirstText);
  order->addItem(app::kDayFirstText);
  order->setCurrentIndex(dayFirst ? 1 : 0);
  connect(order, &QComboBox::activated, this,
          [this](int index) { edit([&](auto& copy) { copy.options.dayFirst = index == 1; }); });
  auto* row = new QHBoxLayout;
  row->addWidget(order);
  row->addStretch(1);
  lines->addLayout(row);
}

// preview_ must already be the new preview widget, because the button group is made its child and
// is deleted with it. While `chosen` is empty it equals neither answer, so both buttons start
// unchecked and the user has to decide.
void ImportPanel::addUndatedChoice(QVBoxLayout* lines, std::optional<UndatedAmounts> chosen) {
  lines->addWidget(calloutLabel(app::kLowersStoredText));
  auto* group = new QButtonGroup(preview_);
  for (const auto& [text, answer] : {std::pair{app::kRunningTotalText, UndatedAmounts::runningTotal},
                                     std::pair{app::kNewPeriodText, UndatedAmounts::newPeriod}}) {
    auto* choice = new QRadioButton(text);
    choice->setChecked(chosen == answer);
    group->addButton(choice);
    lines->addWidget(choice);
    connect(choice, &QRadioButton::clicked, this,
            [this, answer] { edit([&](auto& copy) { copy.undated = answer; }); });
  }
}

// Only lays the form out: the agency name, the header row and the column pickers get their values
// from the update() that follows in the constructor.
void ImportPanel::buildMappingForm(QVBoxLayout* column, const app::PortfolioController::Pending& pending) {
  auto* form = new QVBoxLayout;
  form->setSpacing(6);
  auto* agencyRow = new QFormLayout;
  agency_ = new QLineEdit;
  agency_->setAccessibleName("Agency name");
  agency_->setMaximumWidth(300);
  agencyRow->addRow("Agency name", agency_);
  form->addLayout(agencyRow);
  connect(agency_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const auto name = text.toStdString();
    edit([&](auto& copy) { copy.mapping.agency = name; });
  });

  // The header row: one of the top rows, each shown by its first cells.
  headerRow_ = new QComboBox;
  headerRow_->setAccessibleName("Header row");
  headerRow_->setMaximumWidth(420);
  // Long rows are cut in the box (its list shows their opening characters), so that the box fits its width.
  headerRow_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  headerRow_->setMinimumContentsLength(36);
  // Rows are added from 0 without gaps, so an entry's index is the table's row number. The handler
  // below and fillPickers() both rely on that. A short file simply gives fewer entries than the
  // limit.
  const auto& rows = pending.table->rows;
  for (std::size_t row = 0; row < rows.size() && row < PortfolioImporter::kHeaderRowsToTry; ++row)
    headerRow_->addItem(q(app::headerRowChoice(*pending.table, row)));
  agencyRow->addRow("Header row", headerRow_);
  connect(headerRow_, &QComboBox::activated, this, [this](int index) {
    edit([&](auto& copy) {
      // Column numbers picked for the old header row may mean nothing under the new one, so the
      // columns are suggested afresh. What does not depend on the row is carried over: the agency
      // name goes in as an argument, the default currency and the date order are copied back.
      GenericMapping mapping = GenericMapping::suggest(*copy.table, index, copy.mapping.agency);
      mapping.defaultCurrency = copy.mapping.defaultCurrency;
      mapping.dayFirst = copy.mapping.dayFirst;
      copy.mapping = std::move(mapping);
    });
  });

  auto* columns = new QHBoxLayout;
  columns->setSpacing(24);
  for (const auto& side : {std::begin(leftColumns), std::begin(rightColumns)}) {
    auto* sideForm = new QFormLayout;
    for (auto choice = side; choice != side + 4; ++choice) {
      auto* picker = new QComboBox;
      picker->setAccessibleName(choice->label);
      picker->setMaximumWidth(260);
      sideForm->addRow(choice->label, picker);
      // Remembered with its field, so that fillPickers() can refill the picker and update() can
      // select the mapped column in it.
      columns_.emplace_back(picker, choice->field);
      const auto field = choice->field;
      connect(picker, &QComboBox::activated, this, [this, picker, field](int index) {
        // The entry's data is the column number, not its place in the box, as "None" comes first.
        // The third header stands at index 3 and carries 2, so the field becomes column 2; "None"
        // carries an invalid QVariant and gives an empty column.
        const QVariant value = picker->itemData(index);
        edit([&](auto& copy) {
          copy.mapping.columns.*field =
              value.isValid() ? ColumnMap::Column(value.toLongLong()) : ColumnMap::Column();
        });
      });
    }
    columns->addLayout(sideForm);
  }
  columns->addStretch(1);
  form->addLayout(columns);
  column->addLayout(form);
}

// Refilling clears a picker's selection, so update() calls this first and selects the columns
// afterwards. pickersRow_ is empty in a new panel, which makes the first call fill the pickers;
// later calls refill them only when the header row has changed.
void ImportPanel::fillPickers(const app::PortfolioController::Pending& pending) {
  if (headerRow_) headerRow_->setCurrentIndex(static_cast<int>(pending.mapping.headerRow));
  if (pickersRow_ == pending.mapping.headerRow) return;
  pickersRow_ = pending.mapping.headerRow;
  const auto headers = app::headerChoices(*pending.table, pending.mapping.headerRow);
  for (const auto& [picker, field] : columns_) {
    picker->clear();
    picker->addItem("None", QVariant());
    for (std::size_t i = 0; i < headers.size(); ++i)
      picker->addItem(q(headers[i]), QVariant::fromValue<qlonglong>(static_cast<qlonglong>(i)));
  }
}

// Brings the widgets in line with the pending report and may be called at any time after build().
// The choices and the import state are refreshed at each call; the error and the preview wait
// until parsing is over.
void ImportPanel::update() {
  if (!controller_.pending()) return;
  const auto& pending = *controller_.pending();
  fillPickers(pending);
  const auto& code =
      pending.detection.format ? pending.options.defaultCurrency : pending.mapping.defaultCurrency;
  // A code that is not in the list gives index -1, which leaves the box without a selection.
  currency_->setCurrentIndex(currency_->findText(q(code)));
  // Written only when it differs: setText() moves the cursor to the end, which would disturb
  // someone typing in the middle of the name.
  if (agency_ && agency_->text().toStdString() != pending.mapping.agency)
    agency_->setText(q(pending.mapping.agency));
  for (const auto& [picker, field] : columns_) {
    const auto& chosen = pending.mapping.columns.*field;
    // findData() gives -1 when the mapped column is not among the choices: with five headers the
    // data runs from 0 to 4, so a mapping to column 6 shows "None". The mapping itself is not
    // changed here.
    const int index = chosen ? picker->findData(QVariant::fromValue<qlonglong>(*chosen)) : 0;
    picker->setCurrentIndex(index < 0 ? 0 : index);
  }
  import_->setEnabled(controller_.canImport());
  showImportState();
  // While the newest choices are parsed, the last error or preview stays (no flicker at each keystroke).
  if (controller_.parsing()) return;
  mappingError_->setText(pending.mappingError ? q(*pending.mappingError) : QString());
  mappingError_->setVisible(pending.mappingError.has_value());
  // The address of the parse result tells whether the preview is still the right one; it is
  // compared and never dereferenced. Keeping the widget also keeps an opened list of skipped rows
  // open.
  if (pending.parsed.get() == shown_ && preview_) return;
  shown_ = pending.parsed.get();
  // Deleting the widget also takes it out of previewHost_ and deletes the rows and the button
  // group in it. The pointer is cleared before the return below, so that a report without a parse
  // result leaves no stale pointer behind.
  delete preview_;
  preview_ = nullptr;
  if (!pending.parsed) return;
  const auto texts = app::previewTexts(*pending.parsed);
  preview_ = new QWidget;
  preview_->setObjectName("preview");
  auto* lines = new QVBoxLayout(preview_);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(4);
  lines->addWidget(calloutLabel(q(texts.counts)));
  // The date order is offered only when the parse result reports it as ambiguous, and it starts at
  // the order given there.
  if (pending.parsed->ambiguousDayFirst) addDateOrder(lines, *pending.parsed->ambiguousDayFirst);
  if (pending.lowersStored) addUndatedChoice(lines, pending.undated);
  if (texts.fileTotal) lines->addWidget(calloutLabel(q(*texts.fileTotal)));
  for (const auto& warning : texts.warnings) lines->addWidget(calloutLabel(q(warning), true));
  if (!pending.overlapMonths.empty()) {
    auto* overlap = calloutLabel(q(app::overlapWarning(pending.overlapMonths)));
    overlap->setObjectName("overlap");
    makeOrange(overlap);
    lines->addWidget(overlap);
  }
  if (!texts.skipped.empty()) lines->addWidget(disclosure("Skipped rows", texts.skipped, 100));
  previewHost_->addWidget(preview_);
}

// Cancel stays enabled while the import runs, since it is the way to stop it, and is disabled once
// stopping has begun. States other than the three named below give no note, and the line is
// hidden.
void ImportPanel::showImportState() {
  using State = app::PortfolioController::ImportState;
  const State state = controller_.importState();
  cancel_->setEnabled(state != State::stopping);
  const char* note = state == State::running    ? app::kImportingText
                     : state == State::stopping ? app::kImportStoppingText
                     : state == State::stopped  ? app::kImportStoppedText
                                                : nullptr;
  importNote_->setText(note ? QString::fromUtf8(note) : QString());
  importNote_->setVisible(note != nullptr);
  // The same label serves all the states, so the orange of a stopped import has to be taken back:
  // an empty palette returns the label to its inherited colours.
  if (state == State::stopped)
    makeOrange(importNote_);
  else
    importNote_->setPalette(QPalette());
}

// Built from one summary and not updated afterwards: a new summary needs a new widget. Texts that
// the summary does not give are left out, without an empty line in their place. `dismiss` is moved
// into the button's connection and lives as long as that does; the widget does not remove itself.
ImportResult::ImportResult(const ImportSummary& summary, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent) {
  const auto texts = app::resultTexts(summary);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  auto* heading = headline(q(texts.heading));
  // The heading asks for no width of its own and takes what the button leaves, so a long one is
  // cut off instead of widening the window.
  heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(heading, 1);
  auto* button = new QPushButton("Dismiss");
  connect(button, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });
  top->addWidget(button);
  column->addLayout(top);
  column->addWidget(calloutLabel(q(texts.summary)));
  if (texts.matched) column->addWidget(calloutLabel(q(*texts.matched), true));
  if (texts.aggregate) column->addWidget(calloutLabel(q(*texts.aggregate), true));
  if (texts.fileTotal) column->addWidget(calloutLabel(q(*texts.fileTotal)));
  if (texts.unmatchedTitle) {
    column->addWidget(disclosure(q(*texts.unmatchedTitle), texts.unmatched, 120));
    auto* hint = new QLabel(app::ResultTexts::unmatchedHint);
    hint->setWordWrap(true);
    setFontSize(hint, kCaptionPoints);
    makeSecondary(hint);
    column->addWidget(hint);
  }
}

}  // namespace tavimond::desktop

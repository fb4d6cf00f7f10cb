/*
 * Lets the user pick agencies, see which rows they may refuse, and write the CSV files. Work is
 * split by cost: recompute() fetches the items and has each agency's rows checked, storing the
 * results in warnings_ and itemCount_, while refresh() only copies those results and the model's
 * settings into the widgets. recompute() ends in refresh(), and refresh() ends in fit(), so a
 * change at one level carries through to the window's height. Toggles and pickers write to the
 * model and do not touch the display themselves, and save() reads the chosen agencies back from
 * the model.
 */
#include "app/desktop/sheets/export_sheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <utility>

#include "app/desktop/sheets/sheet_look.hpp"
#include "app/desktop/sheets/sheet_texts.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/wheel_guard.hpp"
#include "core/agencies/agency_categories.hpp"
#include "core/base/user_sentence.hpp"
#include "core/export/csv_export.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

namespace {

// savedText with its file names kept whole on their lines: a word joiner after each hyphen takes away
// the break a line may otherwise make there, so the line breaks only between the names.
QString savedLine(const std::vector<std::filesystem::path>& files) {
  // For example "a-b.csv" becomes "a-", U+2060, "b.csv": it looks the same but holds one more
  // character, so the label's text is not to be read back as a path.
  return QString::fromStdString(savedText(files)).replace(u'-', QStringLiteral(u"-\u2060"));
}

}  // namespace

// recompute() runs before the signal is connected, so the first display already has its items and
// warnings. Later, new photos or a new selection change the items themselves and always need the
// full computation.
ExportSheet::ExportSheet(AppModelQt& model, app::Prompter& prompter, Reveal reveal, QWidget* parent)
    : QDialog(parent), model_(model.model()), prompter_(prompter), reveal_(std::move(reveal)) {
  setWindowTitle("Export CSV");
  build();
  recompute();
  connect(&model, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos || field == Field::selection) {
      recompute();
    } else if (field == Field::settings) {
      // The defaults change the rows; the choice of agencies only what shows.
      if (defaults() != defaults_) {
        recompute();
      } else {
        refresh();
      }
    }
  });
}

void ExportSheet::build() {
  // The agencies scroll when the screen is too low for them (a long warning list open); the buttons
  // stay below them in view.
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(14);
  outer->setContentsMargins(24, 24, 24, 24);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("exportScroll");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(14);
  column->setContentsMargins(0, 0, 0, 0);
  scroll_->setWidget(content);
  outer->addWidget(scroll_);

  setObjectName("exportSheet");
  title_ = new QLabel;
  look::setFontScale(title_, look::kTitle2, true);
  column->addWidget(title_);
  auto* intro = look::wrapping(
      "Each agency takes a CSV that fills in the title, description and keywords of photos you have already "
      "uploaded. Alamy, Getty and 123RF read the metadata Tavimond saves into the files instead.");
  look::makeSecondary(intro);
  column->addWidget(intro);
  for (const AgencyCSV kind : AgencyCSV::all()) column->addWidget(buildAgency(kind));

  saved_ = look::wrapping({});
  saved_->setObjectName("savedFiles");
  look::setTextColor(saved_, look::kGreen);
  column->addWidget(saved_);
  error_ = look::wrapping({});
  error_->setObjectName("exportError");
  look::setTextColor(error_, look::kRed);
  column->addWidget(error_);
  // Both lines stay hidden until a save attempt; save() then shows at most one of them.
  saved_->hide();
  error_->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  close_ = new QPushButton("Close");
  close_->setObjectName("closeExport");
  // Without this, Close would become the default button whenever it had the focus, and Enter would
  // close the sheet where it should save.
  close_->setAutoDefault(false);
  save_ = new QPushButton("Save CSV Files...");
  save_->setDefault(true);
  save_->setObjectName("saveCSVFiles");
  buttons->addWidget(close_);
  buttons->addWidget(save_);
  outer->addLayout(buttons);
  guardWheel(content);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

// Fills the agency's entry in blocks_ and returns the box that holds its widgets. It must run once
// for each agency before the first refresh(), which uses these pointers without checking them.
QWidget* ExportSheet::buildAgency(AgencyCSV kind) {
  auto& block = blocks_.at(kind.kind());
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  block.toggle = new QCheckBox(QString::fromUtf8(kind.name().data(), static_cast<int>(kind.name().size())));
  block.toggle->setObjectName(QString::fromUtf8("agency_") +
                              QString::fromUtf8(kind.id().data(), static_cast<int>(kind.id().size())));
  look::setFontScale(block.toggle, look::kHeadline, true);
  column->addWidget(block.toggle);
  // Only the stored list is changed here; refresh() shows or hides the details from that list. The
  // test of refreshing_ keeps its setChecked() from writing the list again.
  connect(block.toggle, &QCheckBox::toggled, this, [this, kind](bool on) {
    if (refreshing_) return;
    model_.setExportAgenciesRaw(withAgency(model_.exportAgenciesRaw(), kind, on));
  });

  block.details = new QWidget;
  auto* details = new QVBoxLayout(block.details);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(4);
  auto* hint = look::wrapping(
      QString::fromUtf8(kind.howToUpload().data(), static_cast<int>(kind.howToUpload().size())));
  look::setFontScale(hint, look::kCaption);
  look::makeSecondary(hint);
  details->addWidget(hint);

  // For the other agencies block.category stays null, so code that uses it has to test the kind
  // first, as refresh() does.
  if (kind == AgencyCSV::shutterstock || kind == AgencyCSV::dreamstime) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Category for these photos"));
    block.category = new QComboBox;
    // Both lists as wide as the row leaves them, so that they line up.
    block.category->setMaximumWidth(kCategoryWidth);
    block.category->setAccessibleName(kind == AgencyCSV::shutterstock ? "Shutterstock category"
                                                                      : "Dreamstime category");
    // Entry 0 stands for no default and carries an empty string or the number 0, matching the type
    // of the entries below it. refresh() falls back to it when a stored choice is not found.
    block.category->addItem("Choose...",
                            kind == AgencyCSV::shutterstock ? QVariant(QString()) : QVariant(0LL));
    if (kind == AgencyCSV::shutterstock) {
      for (const auto& name : shutterstockCategories()) {
        const QString text = QString::fromStdString(name);
        block.category->addItem(text, text);
      }
    } else {
      for (const auto& category : dreamstimeCategories())
        block.category->addItem(QString::fromStdString(category.name),
                                QVariant(static_cast<qlonglong>(category.id)));
    }
    row->addWidget(block.category, 1);
    row->addStretch(0);
    details->addLayout(row);
    // Connected only after the list is filled, since adding the first entry changes the index and
    // would clear the stored default.
    connect(block.category, &QComboBox::currentIndexChanged, this, [this, kind](int index) {
      if (refreshing_ || index < 0) return;
      const QVariant value = blocks_.at(kind.kind()).category->itemData(index);
      if (kind == AgencyCSV::shutterstock) {
        const std::string name = value.toString().toStdString();
        model_.setDefaultShutterstock(name.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{name});
      } else {
        // The setter takes a list: id 0 stores an empty one, id 7 stores {7}.
        const std::int64_t id = value.toLongLong();
        model_.setDefaultDreamstime(id == 0 ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{id});
      }
    });
  }

  block.warnings = new QToolButton;
  block.warnings->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  block.warnings->setArrowType(Qt::RightArrow);
  block.warnings->setCheckable(true);
  block.warnings->setAutoRaise(true);
  look::setTextColor(block.warnings, look::kOrange);
  block.warningList = look::wrapping({});
  block.warningList->setTextInteractionFlags(Qt::TextSelectableByMouse);
  look::setFontScale(block.warningList, look::kCaption);
  block.warningList->hide();
  // The reference stays valid after this function returns, because block is an element of the
  // member array blocks_. This handler does not test refreshing_, so refresh() can close the list
  // through it.
  connect(block.warnings, &QToolButton::toggled, this, [this, &block](bool open) {
    block.warnings->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    block.warningList->setVisible(open);
    fit();
  });
  details->addWidget(block.warnings, 0, Qt::AlignLeft);
  details->addWidget(block.warningList);
  column->addWidget(block.details);
  return box;
}

std::pair<std::string, std::string> ExportSheet::defaults() const {
  return {model_.defaultShutterstockRaw(), model_.defaultDreamstimeRaw()};
}

// The defaults are recorded first, so that a later settings change is compared with the values
// these warnings were computed from.
void ExportSheet::recompute() {
  defaults_ = defaults();
  const auto items = model_.exportItems();
  itemCount_ = items.size();
  // The four agencies side by side: over thousands of photos each takes a noticeable while.
  std::vector<std::future<std::vector<ExportWarning>>> pending;
  // The tasks share items by reference. That holds because pending is declared after items and so
  // destroyed first, and a future from std::async waits for its task when destroyed, even if an
  // exception leaves this function early.
  for (const AgencyCSV kind : AgencyCSV::all())
    pending.push_back(
        std::async(std::launch::async, [&items, kind] { return CSVExport::rows(items, kind).warnings; }));
  // Results are picked by kind(), so all() must list the agencies in the order of their kind()
  // values: kind 2 takes the third future. get() blocks until that task is done, so the calling
  // thread waits for the slowest, and it rethrows what the task threw.
  for (const AgencyCSV kind : AgencyCSV::all()) warnings_.at(kind.kind()) = pending.at(kind.kind()).get();
  refresh();
}

// Computes no rows, so it is cheap enough to run on each change of settings.
void ExportSheet::refresh() {
  refreshing_ = true;
  const auto agencies = agenciesFrom(model_.exportAgenciesRaw());
  title_->setText(QString::fromStdString(exportTitle(itemCount_)));
  for (const AgencyCSV kind : AgencyCSV::all()) {
    auto& block = blocks_.at(kind.kind());
    const bool chosen = std::find(agencies.begin(), agencies.end(), kind) != agencies.end();
    block.toggle->setChecked(chosen);
    block.details->setVisible(chosen);
    // findData() returns -1 for a value not in the list; std::max turns that into 0, the
    // "Choose..." entry.
    if (kind == AgencyCSV::shutterstock)
      block.category->setCurrentIndex(std::max(0, block.category->findData(QString::fromStdString(
                                                      shutterstockChoice(model_.defaultShutterstock())))));
    if (kind == AgencyCSV::dreamstime)
      block.category->setCurrentIndex(std::max(0, block.category->findData(QVariant(static_cast<qlonglong>(
                                                      dreamstimeChoice(model_.defaultDreamstime()))))));
    const auto& warnings = warnings_.at(kind.kind());
    block.warnings->setVisible(!warnings.empty());
    // The label is made from all warnings, while the list below stops at kListedWarnings, so the
    // two can differ.
    block.warnings->setText(QString::fromStdString(warningLabel(warnedRows(warnings), kind)));
    QString list;
    for (std::size_t i = 0; i < warnings.size() && i < kListedWarnings; ++i) {
      if (i > 0) list += '\n';
      list += QString::fromStdString(warnings[i].filename + ": " + warnings[i].message);
    }
    block.warningList->setText(list);
    // Unchecking runs the toggled handler, which hides the list and turns the arrow back. If
    // warnings return later the disclosure starts closed; while some remain it keeps the state the
    // user left.
    if (warnings.empty()) block.warnings->setChecked(false);
  }
  save_->setEnabled(!agencies.empty() && itemCount_ > 0);
  refreshing_ = false;
  fit();
}

void ExportSheet::fit() { look::fitHeightOnScreen(this, scroll_, kWidth); }

// A cancelled panel returns before anything is touched, so the line from an earlier attempt stays.
void ExportSheet::save() {
  app::OpenPanel panel;
  panel.message = "Choose a folder for the CSV files.";
  panel.prompt = "Save Here";
  panel.files = false;
  panel.folders = true;
  panel.createFolders = true;
  const auto chosen = prompter_.open(panel);
  if (chosen.empty()) return;
  std::vector<std::filesystem::path> written;
  // Only the writing is guarded: an exception becomes the red line, the green one is hidden, and
  // nothing is revealed.
  try {
    written = model_.writeCSVs(agenciesFrom(model_.exportAgenciesRaw()), chosen.front());
  } catch (const std::exception& e) {
    saved_->hide();
    error_->setText(QString::fromStdString("Could not save: " + userSentence(e, "export")));
    error_->show();
    fit();
    return;
  }
  error_->hide();
  saved_->setText(savedLine(written));
  // An empty result shows neither line and opens no file manager. reveal_ is tested too, because
  // calling an empty std::function throws.
  saved_->setVisible(!written.empty());
  fit();
  if (!written.empty() && reveal_) reveal_(written);
}

}  // namespace tavimond::desktop

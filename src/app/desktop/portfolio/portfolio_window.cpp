/*
 * Builds the portfolio window: a toolbar, a place for the import panel or result, and five tabs
 * over one controller. The controller's observer calls refresh(), which compares the controller's
 * state with what is on screen and rebuilds the parts that differ. Rows for a tab are computed on
 * the work pool and posted back to the event loop, where they are shown only if the window still
 * exists and no newer request has been made. The widgets are touched on the event loop's side
 * alone.
 */
#include "app/desktop/portfolio/portfolio_window.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <variant>

#include "app/desktop/portfolio/analysis_tabs.hpp"
#include "app/desktop/portfolio/import_views.hpp"
#include "app/desktop/portfolio/summary_tab.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/close_keys.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/portfolio/tab_rows.hpp"

namespace tavimond::desktop {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The order is shared by three things: a title's index is its button's id, that id is cast to Tab,
// and a Tab is cast to the page index in tabs_. A new tab needs its place in all of them, and the
// loop's count of 5 raised.
const char* const tabTitles[] = {"Summary", "Photos", "Top keywords", "Shot list", "Submissions"};

}  // namespace

// The observer is set and refresh() is called last, because refresh() reaches into the toolbar,
// the panel's host and the tabs, which must all exist by then.
PortfolioWindow::PortfolioWindow(AppModelQt& model, app::EventLoop& loop, app::WorkPool& pool,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), loop_(loop), pool_(pool), controller_(loop, pool) {
  setWindowTitle("Portfolio");
  setMinimumSize(860, 600);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildToolbar(column);
  column->addWidget(divider());

  panelHost_ = new QVBoxLayout;
  panelHost_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(panelHost_);

  auto* sectionRow = new QHBoxLayout;
  sectionRow->setContentsMargins(16, 10, 16, 10);
  sectionRow->setSpacing(0);
  auto* sectionBox = new QWidget;
  sectionBox->setAccessibleName("Section");
  auto* segments = new QHBoxLayout(sectionBox);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  sections_ = new QButtonGroup(this);
  sections_->setExclusive(true);
  for (int i = 0; i < 5; ++i) {
    auto* segment = new QPushButton(tabTitles[i]);
    segment->setCheckable(true);
    segment->setChecked(i == 0);
    sections_->addButton(segment, i);
    segments->addWidget(segment);
  }
  sectionRow->addStretch(1);
  sectionRow->addWidget(sectionBox);
  sectionRow->addStretch(1);
  column->addLayout(sectionRow);
  connect(sections_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<Tab>(id)); });

  tabs_ = new QStackedWidget;
  summary_ = new SummaryTab;
  tabs_->addWidget(summary_);
  photos_ = new PhotosTab;
  // The tab hands its new controls to the window, which keeps them as part of the next row
  // request. refreshTab() then finds a difference and has the rows built again.
  keywords_ = new KeywordsTab([this](KeywordsTab::Controls controls) {
    minPhotos_ = controls.minPhotos;
    subjectsOnly_ = controls.subjectsOnly;
    refreshTab();
  });
  shots_ = new ShotListTab;
  submissions_ = new SubmissionsTab;
  // These pages follow the summary at index 0 and take indexes 1 to 4, in the order of tabTitles.
  // The waiting page has to be added after them, or it would shift those indexes.
  for (QWidget* page : std::initializer_list<QWidget*>{photos_, keywords_, shots_, submissions_})
    tabs_->addWidget(page);
  // Shown in place of the tab while its rows (or the analyses under them) are computed, so that an
  // empty tab is never taken for an empty portfolio.
  working_ = new QWidget;
  working_->setObjectName("working");
  auto* workingColumn = new QVBoxLayout(working_);
  workingColumn->addStretch(1);
  auto* spinner = new QProgressBar;
  // An empty range makes the bar a moving busy indicator, as no progress figure is known.
  spinner->setRange(0, 0);
  spinner->setMaximumSize(120, 12);
  spinner->setTextVisible(false);
  workingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* workingText = new QLabel(kWorkingText);
  makeSecondary(workingText);
  workingColumn->addWidget(workingText, 0, Qt::AlignHCenter);
  workingColumn->addStretch(1);
  tabs_->addWidget(working_);
  column->addWidget(tabs_, 1);

  // Escape is the report panel's Cancel while it shows (during an import it stops the import), else
  // it closes the window, as Ctrl+W always does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  // While the panel's Cancel is disabled, because the import is already stopping, Escape does
  // nothing: it does not fall through to closing the window.
  connect(escape, &QShortcut::activated, this, [this] {
    if (!panel_) {
      close();
    } else if (panel_->cancelButton()->isEnabled()) {
      panel_->cancelButton()->click();
    }
  });
  closeWithCtrlW(this);

  controller_.setObserver([this] { refresh(); });
  // A changed batch affects only the toolbar's add button, so the tabs are left alone. A demand
  // change that comes while the window is hidden needs no handling here, since showEvent() reloads
  // with the list current at that time.
  connect(&model_, &AppModelQt::changed, this, [this](app::AppModel::Field field) {
    if (field == app::AppModel::Field::photos) refreshToolbar();
    // A new buyer-search list while the window is open: the analyses again with it.
    if (field == app::AppModel::Field::demand && isVisible()) controller_.reload(model_.model().demand());
  });
  refresh();
}

// Rows may still be under way on the pool when the window goes. Clearing the flag makes their
// posted callbacks return before they touch a member, and removing the observer keeps the
// controller from calling refresh() on a window that is being taken down.
PortfolioWindow::~PortfolioWindow() {
  *alive_ = false;
  controller_.setObserver({});
}

void PortfolioWindow::buildToolbar(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(12);
  importCSV_ = new QPushButton(QIcon::fromTheme("document-import"), "Import CSV...");
  connect(importCSV_, &QPushButton::clicked, this, [this] { chooseReport(); });
  // Made without a text: refreshToolbar() writes it with the number of photos. The photos
  // themselves are read from the model at the click, not when the button is made.
  addBatch_ = new QPushButton(QIcon::fromTheme("image-x-generic"), QString());
  addBatch_->setToolTip(
      "Adds the photos in the current batch to the portfolio so sales can be matched to them.");
  connect(addBatch_, &QPushButton::clicked, this, [this] { controller_.addBatch(model_.model().photos()); });
  currencyLabel_ = new QLabel("Currency");
  currency_ = new QComboBox;
  currency_->setAccessibleName("Currency");
  currency_->setMaximumWidth(160);
  const QString tip =
      "Money in different currencies is never added together. Keywords and the shot list use "
      "the one chosen here.";
  currency_->setToolTip(tip);
  currencyLabel_->setToolTip(tip);
  // Only the pick is stored; activeCurrency() works out the currency in use from it. The refresh
  // then asks for new rows if that currency has changed.
  connect(currency_, &QComboBox::activated, this, [this](int index) {
    currencyPicked_ = currency_->itemText(index).toStdString();
    refresh();
  });
  busy_ = new QProgressBar;
  busy_->setRange(0, 0);
  busy_->setMaximumSize(60, 12);
  busy_->setTextVisible(false);
  message_ = new QLabel;
  message_->setTextFormat(Qt::PlainText);
  setFontSize(message_, kCalloutPoints);
  makeSecondary(message_);
  // Asks for no width of its own, so a long message is cut off and does not widen the window.
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  message_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (QWidget* widget : {static_cast<QWidget*>(importCSV_), static_cast<QWidget*>(addBatch_),
                          static_cast<QWidget*>(currencyLabel_), static_cast<QWidget*>(currency_)})
    row->addWidget(widget);
  row->addStretch(1);
  row->addWidget(busy_);
  row->addWidget(message_, 1);
  column->addLayout(row);
}

void PortfolioWindow::chooseReport() {
  // Reports come as CSV, TSV or plain text, under any extension: all files first.
  const QString file = QFileDialog::getOpenFileName(
      this, "Import CSV", QString(),
      "All files (*);;CSV files (*.csv);;TSV files (*.tsv *.tab);;Text files (*.txt)", nullptr,
      QFileDialog::DontUseNativeDialog);
  // The name is empty when the dialog was cancelled.
  if (!file.isEmpty()) controller_.choose(file.toStdString());
}

void PortfolioWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. Only a show by the program opens the portfolio and runs the analyses again.
  if (event->spontaneous()) return;
  controller_.open(model_.model().folders());
  controller_.reload(model_.model().demand());
  refresh();
}

// The user's pick is one input, the controller's current list the other. The result can be empty,
// so callers have to handle having no currency.
std::optional<std::string> PortfolioWindow::activeCurrency() const {
  return app::activeCurrency(controller_.currencies(), currencyPicked_);
}

// Checks the button as well, for calls that do not come from a click. setChecked() does not send
// idClicked, so this does not call itself again.
void PortfolioWindow::setTab(Tab tab) {
  tab_ = tab;
  sections_->button(static_cast<int>(tab))->setChecked(true);
  refreshTab();
}

// True while the controller loads or while the newest row request has not come back. Either one
// alone keeps the waiting page up.
bool PortfolioWindow::working() const { return controller_.loading() || tabPending_; }

void PortfolioWindow::showTabOrWorking() {
  if (working())
    tabs_->setCurrentWidget(working_);
  else
    tabs_->setCurrentIndex(static_cast<int>(tab_));
}

// May be called as often as needed: the currency list, the panel, the tab's rows and the alert are
// each compared with what is shown before anything is rebuilt.
void PortfolioWindow::refresh() {
  refreshToolbar();
  refreshPanel();
  refreshTab();
  refreshAlert();
}

void PortfolioWindow::refreshToolbar() {
  const bool busy = controller_.busy();
  importCSV_->setEnabled(!busy);
  const auto count = model_.model().photos().size();
  addBatch_->setText("Add " + QString::number(count) + " batch photos");
  addBatch_->setEnabled(count > 0 && !busy);
  const auto& currencies = controller_.currencies();
  QStringList codes;
  for (const auto& code : currencies) codes << q(code);
  QStringList shown;
  for (int i = 0; i < currency_->count(); ++i) shown << currency_->itemText(i);
  // Refilled only when the codes differ, so that a refresh does not empty the list while the user
  // has it open.
  if (shown != codes) {
    currency_->clear();
    currency_->addItems(codes);
  }
  currency_->setCurrentIndex(currency_->findText(q(activeCurrency().value_or(""))));
  // With a single currency there is nothing to choose, so the box and its label appear from two
  // on.
  currency_->setVisible(codes.size() >= 2);
  currencyLabel_->setVisible(codes.size() >= 2);
  busy_->setVisible(busy);
  message_->setText(q(controller_.message()));
}

void PortfolioWindow::refreshPanel() {
  const auto& pending = controller_.pending();
  const auto& summary = controller_.summary();
  // A pending report goes before a result. With report 4 on screen, a refresh for report 4 updates
  // the panel in place and keeps the focus and cursor in it; report 5 gets a new panel. Without a
  // report, nothing is rebuilt if no panel shows and the summary equals the one shown, which
  // includes both being empty.
  const bool same = pending ? (panel_ && panelFor_ == pending->id) : (!panel_ && resultFor_ == summary);
  if (same) {
    if (panel_) panel_->update();
    return;
  }
  // The box owns the panel or the result, so panel_ is left dangling by this and must be cleared
  // along with it before anything else reads it.
  delete panelBox_;
  panelBox_ = nullptr;
  panel_ = nullptr;
  panelFor_ = 0;
  resultFor_.reset();
  if (!pending && !summary) return;
  panelBox_ = new QWidget;
  auto* box = new QVBoxLayout(panelBox_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  if (pending) {
    panel_ = new ImportPanel(controller_);
    panelFor_ = pending->id;
    // The column mapping is taller than a small window leaves it: it scrolls rather than squeezing.
    auto* scroll = new QScrollArea;
    scroll->setObjectName("importPanelScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(panel_);
    box->addWidget(scroll);
  } else {
    resultFor_ = summary;
    box->addWidget(new ImportResult(*summary, [this] { controller_.dismissSummary(); }));
  }
  box->addWidget(divider());
  panelHost_->addWidget(panelBox_);
}

void PortfolioWindow::refreshTab() {
  const auto& insights = controller_.insights();
  const auto currency = activeCurrency();
  // The shown analyses are held by a weak pointer, so the window does not keep old ones in memory
  // just for this comparison. The page is still chosen again when nothing differs, because the
  // controller's loading state may have changed since.
  if (tabShown_ && tabShown_->insights.lock() == insights && tabShown_->currency == currency &&
      tabShown_->tab == tab_ && tabShown_->minPhotos == minPhotos_ &&
      tabShown_->subjectsOnly == subjectsOnly_) {
    showTabOrWorking();
    return;
  }
  tabShown_ = TabRequest{insights, currency, tab_, minPhotos_, subjectsOnly_};
  // Numbers the requests so that a late answer can be told from the current one. If request 7 is
  // still running when the user changes tabs, request 8 starts; the rows of 7 are then dropped on
  // arrival, and the waiting page stays until 8 is back.
  const auto generation = ++tabGeneration_;
  tabPending_ = true;
  showTabOrWorking();
  using Rows = std::variant<app::SummaryRows, std::vector<app::PhotoRow>, std::vector<app::KeywordRow>,
                            std::vector<app::ShotRow>, app::SubmissionRows>;
  // The analyses of a large portfolio take a while: the rows are built on the pool, and the GUI thread
  // only swaps them in.
  pool_.run([loop = &loop_, alive = std::weak_ptr<bool>(alive_), this, generation, insights, currency,
             tab = tab_, minPhotos = minPhotos_, subjectsOnly = subjectsOnly_] {
    Rows rows;
    switch (tab) {
      case Tab::summary: rows = app::buildSummaryRows(*insights, currency); break;
      case Tab::photos: rows = app::buildPhotoRows(*insights, currency); break;
      case Tab::keywords: rows = app::buildKeywordRows(*insights, currency, minPhotos, subjectsOnly); break;
      case Tab::shots: rows = app::buildShotRows(*insights, currency); break;
      case Tab::submissions: rows = app::buildSubmissionRows(*insights); break;
    }
    loop->post([alive, this, generation, minPhotos, subjectsOnly, rows = std::move(rows)] {
      const auto token = alive.lock();
      // The order of the tests matters: tabGeneration_ is a member, so it may be read only after
      // the token has shown that the window is still there.
      if (!token || !*token || generation != tabGeneration_) return;
      // The variant holds one kind of rows, so one of these tests succeeds. That kind, not tab_,
      // decides which tab is filled.
      if (const auto* summary = std::get_if<app::SummaryRows>(&rows)) summary_->setRows(*summary);
      if (const auto* photos = std::get_if<std::vector<app::PhotoRow>>(&rows)) photos_->setRows(*photos);
      // The controls go along with the rows that were built from them, so the tab receives a
      // matching pair.
      if (const auto* keywords = std::get_if<std::vector<app::KeywordRow>>(&rows))
        keywords_->setRows(*keywords, {minPhotos, subjectsOnly});
      if (const auto* shots = std::get_if<std::vector<app::ShotRow>>(&rows)) shots_->setRows(*shots);
      if (const auto* submissions = std::get_if<app::SubmissionRows>(&rows))
        submissions_->setRows(*submissions);
      tabPending_ = false;
      showTabOrWorking();
    });
  });
}

// One alert at a time: refreshes that come while it is open return at the test. The pointer is
// cleared before the error, so that a later refresh with a new error can open the next alert.
void PortfolioWindow::refreshAlert() {
  const auto& error = controller_.error();
  if (!error || alert_) return;
  alert_ = new QMessageBox(QMessageBox::Warning, "Portfolio", q(*error), QMessageBox::Ok, this);
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  connect(alert_, &QMessageBox::finished, this, [this] {
    alert_ = nullptr;
    controller_.clearError();
  });
  alert_->open();
}

}  // namespace tavimond::desktop

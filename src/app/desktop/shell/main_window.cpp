/*
 * Builds the main window around the photo list and a stacked detail area, and keeps it in step
 * with the application model. A command calls the model or a hook and leaves the widgets alone;
 * the model's change signal then comes back, refreshCommands sets what is enabled and
 * refreshDetail picks the panel. Dropped files take the same route, whether they arrive through
 * the window's own drag events or through the ring. Construction order matters: the list must
 * exist before the menus, and menus, toolbar and stack before the first refresh.
 */
#include "app/desktop/shell/main_window.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/desktop/editor/detail_views.hpp"
#include "app/desktop/editor/editor_view.hpp"
#include "app/desktop/list/photo_grid.hpp"
#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/shell/status_bar.hpp"
#include "app/desktop/widgets/screen_room.hpp"
#include "core/build_config.hpp"
#include "ring/ui/ring_drop_delegate.hpp"

namespace tavimond::desktop {

using app::BatchCommand;
using Field = app::AppModel::Field;

namespace {

// The highlight while files are dragged over the window: a rounded frame in the accent colour, inset
// from the edges, transparent to the mouse.
class DropFrame final : public QWidget {
 public:
  explicit DropFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Hidden explicitly, since a child widget would otherwise appear together with its parent;
    // setDropping shows it.
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 3);
    painter.setPen(pen);
    // Stroked inside the frame's border: the pen's centre sits half its width in.
    const QRectF frame = QRectF(rect()).adjusted(6 + 1.5, 6 + 1.5, -6 - 1.5, -6 - 1.5);
    // The line runs 7.5 from each edge, so the stroke of width 3 covers 6 to 9 and the outer 6
    // stay clear.
    painter.drawRoundedRect(frame, 12, 12);
  }
};

// An icon theme that lacks the name gives the style's own pixmap instead of a blank button.
QIcon themed(const char* name, QStyle::StandardPixmap fallback, const QStyle* style) {
  return QIcon::fromTheme(QString::fromLatin1(name), style->standardIcon(fallback));
}

// Subclasses match too, because qobject_cast follows inheritance. eventFilter relies on a match
// being a QWidget.
bool isTextInput(const QObject* object) {
  return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
         qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QAbstractSpinBox*>(object);
}

// The local files a drag carries, in its order.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
  // Web links and empty paths are skipped, so a drag with nothing but links gives an empty list,
  // which the drag handlers take as nothing to add.
  std::vector<std::filesystem::path> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
      files.emplace_back(url.toLocalFile().toStdString());
  return files;
}

// The object name of a command's menu item, by which the program's tests find it.
const char* commandName(BatchCommand command) {
  // With no default label, a compiler can warn about a command that has no case; the return after
  // the switch serves values outside the enum.
  switch (command) {
    case BatchCommand::addPhotos: return "addPhotos";
    case BatchCommand::saveToFiles: return "saveToFiles";
    case BatchCommand::exportCSV: return "exportCSV";
    case BatchCommand::upload: return "upload";
    case BatchCommand::clearBatch: return "clearBatch";
    case BatchCommand::describeNew: return "describeNew";
    case BatchCommand::describeSelectedAgain: return "describeSelectedAgain";
    case BatchCommand::stop: return "stop";
    case BatchCommand::removeFromBatch: return "removeFromBatch";
    case BatchCommand::portfolio: return "portfolio";
    case BatchCommand::checkForUpdates: return "checkForUpdates";
  }
  return "";
}

}  // namespace

MainWindow::MainWindow(AppModelQt& model, Hooks hooks, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      hooks_(std::move(hooks)),
      thumbnails_(std::make_unique<ThumbnailCache>()) {
  setObjectName("mainWindow");
  setWindowTitle("Tavimond");
  setMinimumSize(900, 560);
  // 1180×760, or what a smaller screen has room for.
  const QSize room = roomOnScreen(this);
  // With room for 1024×1000 this gives 1024×760. The minimum size set above still holds: room 800
  // wide gives a window 900 wide.
  resize(std::min(1180, room.width()), std::min(760, room.height()));
  setAcceptDrops(true);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* split = new QSplitter(Qt::Horizontal);
  // Dragging the handle stops at the list's minimum width instead of folding the list away.
  split->setChildrenCollapsible(false);
  list_ = new PhotoGrid(model_.model(), *thumbnails_);
  list_->setObjectName("photoList");
  list_->setMinimumWidth(260);
  list_->setMaximumWidth(520);
  details_ = new QStackedWidget;
  empty_ = new EmptyStateView(model_);
  details_->addWidget(empty_);
  split->addWidget(list_);
  split->addWidget(details_);
  // Index 1 is the detail area: it takes the extra width when the window grows, while the list
  // keeps its own.
  split->setStretchFactor(1, 1);
  // The two add up to the default width of 1180; at another width the splitter shares out the
  // space in proportion.
  split->setSizes({340, 840});
  column->addWidget(split, 1);
  statusBar_ = new StatusBar(model_);
  column->addWidget(statusBar_);
  setCentralWidget(content);
  // A child of the content but in no layout, so its geometry is set by hand in setDropping and
  // resizeEvent.
  dropFrame_ = new DropFrame(content);

  sheets_ = new SheetHost(model_, this);
  buildMenus();
  buildToolbar();
  // Installed on the application, since the events to catch go to whichever text field has the
  // focus, not to this window.
  qApp->installEventFilter(this);

  // The start or end of a run or of a save changes which commands apply but leaves the detail
  // panel alone. A new selection or a change to the photos needs both refreshes.
  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos || field == Field::running || field == Field::selection ||
        field == Field::savingPhotos)
      refreshCommands();
    if (field == Field::photos || field == Field::selection) refreshDetail();
  });
  // The signal reports changes only, so whatever the model already holds is read once here.
  refreshCommands();
  refreshDetail();
}

// Removed before the members and child widgets go, since their destruction can still send events
// that the filter would see.
MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

// Makes the menu item and records it twice: in menu_, where refreshCommands enables it and
// menuAction finds it, and its key in windowKeys_, which eventFilter checks. A command with no
// key, such as Clear Batch, is left out of the second.
QAction* MainWindow::addCommand(QMenu* menu, BatchCommand command, const QString& title,
                                const QKeySequence& keys, std::function<void()> action) {
  auto* item = menu->addAction(title);
  item->setObjectName(commandName(command));
  item->setShortcut(keys);
  connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
  menu_[command] = item;
  if (!keys.isEmpty()) windowKeys_.append(keys);
  return item;
}

void MainWindow::buildMenus() {
  // Capturing this reference by reference binds the lambdas to the AppModel itself, not to the
  // local name, so they stay valid after the function returns.
  auto& model = model_.model();
  QMenu* file = menuBar()->addMenu("&File");
  addCommand(file, BatchCommand::addPhotos, "Add Photos...", QKeySequence(Qt::CTRL | Qt::Key_O),
             [&model] { model.addPanel(); });
  addCommand(file, BatchCommand::saveToFiles, "Save to Files", QKeySequence(Qt::CTRL | Qt::Key_S),
             [&model] { model.saveSelectedOrAll(); });
  addCommand(file, BatchCommand::exportCSV, "Export CSV...", QKeySequence(Qt::CTRL | Qt::Key_E),
             [&model] { model.setShowExport(true); });
  addCommand(file, BatchCommand::upload, "Upload to Agencies...", QKeySequence(Qt::CTRL | Qt::Key_U),
             [&model] { model.requestUpload(); });
  file->addSeparator();
  addCommand(file, BatchCommand::clearBatch, "Clear Batch", {}, [&model] { model.requestClearBatch(); });
  file->addSeparator();
  // Settings and Quit are not batch commands and bypass addCommand: refreshCommands does not touch
  // them, and their keys have to be added to windowKeys_ by hand.
  auto* settings = file->addAction("Settings...");
  settings->setObjectName("settings");
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setMenuRole(QAction::PreferencesRole);
  windowKeys_.append(settings->shortcut());
  connect(settings, &QAction::triggered, this, [this] {
    // A hook may be left empty, and calling an empty std::function throws, so each one is tested
    // first.
    if (hooks_.openSettings) hooks_.openSettings();
  });
  auto* quit = file->addAction("Quit");
  quit->setObjectName("quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  windowKeys_.append(quit->shortcut());
  connect(quit, &QAction::triggered, this, [this] {
    if (hooks_.quit) hooks_.quit();
  });

  QMenu* photo = menuBar()->addMenu("&Photo");
  addCommand(photo, BatchCommand::describeNew, "Describe New Photos", QKeySequence(Qt::CTRL | Qt::Key_D),
             [&model] { model.describe(std::nullopt, false); });
  addCommand(photo, BatchCommand::describeSelectedAgain, "Describe Selected Again",
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), [&model] { app::describeSelectedAgain(model); });
  addCommand(photo, BatchCommand::stop, "Stop", QKeySequence(Qt::CTRL | Qt::Key_Period),
             [&model] { model.stop(); });
  photo->addSeparator();
  // Delete removes photos only where the photos are: in the list. In a text field the key is the field's.
  auto* remove = photo->addAction("Remove from Batch");
  remove->setObjectName(commandName(BatchCommand::removeFromBatch));
  remove->setShortcut(QKeySequence(QKeySequence::Delete));
  remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The action belongs to the list as well as to the menu, so the key works while the list or a
  // child of it has the focus. It stays out of windowKeys_, or eventFilter would take Delete away
  // from text fields.
  list_->addAction(remove);
  connect(remove, &QAction::triggered, this, [&model] { model.remove(model.selection()); });
  // Entered by hand because addCommand was not used; without this the item would not follow the
  // selection and menuAction would not find it.
  menu_[BatchCommand::removeFromBatch] = remove;

  QMenu* window = menuBar()->addMenu("&Window");
  addCommand(window, BatchCommand::portfolio, "Portfolio", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
             [this] {
               if (hooks_.openPortfolio) hooks_.openPortfolio();
             });

  QMenu* help = menuBar()->addMenu("&Help");
  auto* about = help->addAction("About Tavimond");
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [this] {
    QMessageBox::about(
        this, "About Tavimond",
        QString("Tavimond %1\n\nTitles, descriptions and keywords for stock photos, written on "
                "this computer.")
            .arg(QString::fromUtf8(build::version)));
  });
  addCommand(help, BatchCommand::checkForUpdates, "Check for Updates...", {}, [this] {
    if (hooks_.checkForUpdates) hooks_.checkForUpdates();
  });
  // The menus follow the model: refreshed as it changes, and once more as a menu opens.
  for (QMenu* menu : {file, photo, window, help})
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::refreshCommands);
}

void MainWindow::buildToolbar() {
  auto& model = model_.model();
  QToolBar* bar = addToolBar("Batch");
  bar->setObjectName("batchToolbar");
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  const QStyle* look = style();
  // Toolbar items are actions separate from the menu's and are not in menu_, so refreshCommands
  // sets their state one by one. They carry no shortcut, which would make the menu's key
  // ambiguous.
  const auto add = [&](const QString& title, QIcon icon, const QString& help, std::function<void()> action) {
    auto* item = bar->addAction(icon, title);
    item->setToolTip(help);
    connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return item;
  };
  toolAdd_ = add("Add Photos", themed("list-add", QStyle::SP_FileDialogNewFolder, look),
                 "Add photos or a folder", [&model] { model.addPanel(); });
  toolStop_ = add("Stop", themed("process-stop", QStyle::SP_BrowserStop, look),
                  "Stop after the current photo", [&model] { model.stop(); });
  toolDescribe_ = add("Describe", themed("document-edit", QStyle::SP_FileDialogContentsView, look),
                      "Write a title, description and keywords with the model on this computer",
                      [&model] { app::describeAction(model); });
  toolSave_ = add("Save to Files", themed("document-save", QStyle::SP_DialogSaveButton, look),
                  "Write the metadata into the photo files", [&model] { model.saveSelectedOrAll(); });
  toolUpload_ = add("Upload", themed("go-up", QStyle::SP_ArrowUp, look), "Send the photos to agencies by FTP",
                    [&model] { model.requestUpload(); });
  toolExport_ = add("Export CSV", themed("x-office-spreadsheet", QStyle::SP_FileDialogDetailedView, look),
                    "Make the bulk-upload CSV for each agency", [&model] { model.setShowExport(true); });
}

QAction* MainWindow::menuAction(BatchCommand command) const {
  // Looked up with find, because operator[] would insert a null action for an unknown command, and
  // refreshCommands calls through every entry.
  const auto found = menu_.find(command);
  return found == menu_.end() ? nullptr : found->second;
}

QList<QAction*> MainWindow::toolbarActions() const {
  // Left to right as added. Stop and Describe are both in the list although one of them is hidden
  // at any time.
  return {toolAdd_, toolStop_, toolDescribe_, toolSave_, toolUpload_, toolExport_};
}

void MainWindow::refreshCommands() {
  const auto& model = model_.model();
  // A missing hook counts as no updates, which commandEnabled receives as false.
  const bool updates = hooks_.updatesConfigured && hooks_.updatesConfigured();
  for (auto& [command, action] : menu_) action->setEnabled(app::commandEnabled(command, model, updates));
  const bool hasPhotos = !model.photos().empty();
  // Stop and Describe trade places: while a run is on only Stop shows, otherwise only Describe.
  toolStop_->setVisible(model.running());
  toolDescribe_->setVisible(!model.running());
  toolDescribe_->setEnabled(hasPhotos);
  toolSave_->setEnabled(app::commandEnabled(BatchCommand::saveToFiles, model, updates));
  toolUpload_->setEnabled(app::commandEnabled(BatchCommand::upload, model, updates));
  toolExport_->setEnabled(app::commandEnabled(BatchCommand::exportCSV, model, updates));
}

void MainWindow::refreshDetail() {
  auto& model = model_.model();
  // The empty view stands unless one photo is focused or at least two are selected. It is never
  // deleted, so there is always a page to fall back on.
  QWidget* show = empty_;
  if (const auto focused = model.focused()) {
    // A new panel for each photo, so that nothing of the last one stays.
    const QString id = QString::fromStdString(focused->id.string());
    // The id stored on the panel tells whether it still fits. A change to the photos while the
    // same one is focused keeps the editor, with its cursor and focus; moving from one photo to
    // another replaces it.
    if (!single_ || single_->property("recordId").toString() != id) {
      // deleteLater, because this refresh may be running inside a signal from the old editor, and
      // deleting it directly would destroy the sender in the middle of its call.
      if (single_) single_->deleteLater();
      auto* editor = new EditorView(model, *thumbnails_, model.places());
      editor->edit(focused->id);
      single_ = editor;
      // Without this the next refresh would find no matching id and build the editor again.
      single_->setProperty("recordId", id);
      details_->addWidget(single_);
    }
    show = single_;
  } else if (model.selection().size() >= 2) {
    if (!multi_) {
      multi_ = new MultiSelectionView(model_);
      details_->addWidget(multi_);
    }
    show = multi_;
  }
  // The new page is made current before the old one goes, so the stack does not have to pick a
  // page itself. Going from one selected photo to three, the multi-selection view is shown here,
  // then the editor is dropped below.
  details_->setCurrentWidget(show);
  // A panel that is no longer shown is made anew next time.
  if (show != single_ && single_) {
    single_->deleteLater();
    // Cleared at once, since the object lives on until the event loop deletes it and the pointer
    // would otherwise pass for a usable panel.
    single_ = nullptr;
  }
  if (show != multi_ && multi_) {
    multi_->deleteLater();
    multi_ = nullptr;
  }
}

QWidget* MainWindow::detail() const { return details_->currentWidget(); }

// isVisible also depends on the parents, so this is false while the window itself is hidden.
bool MainWindow::dropHighlighted() const { return dropFrame_->isVisible(); }

void MainWindow::setDropping(bool dropping) {
  // The central widget is the frame's parent, so its own rect is already in the right coordinates.
  dropFrame_->setGeometry(centralWidget()->rect());
  dropFrame_->setVisible(dropping);
  if (dropping) dropFrame_->raise();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  dropFrame_->setGeometry(centralWidget()->rect());
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Left unaccepted, the drag is not this window's, and Qt sends it no moves and no drop.
  if (droppedFiles(event->mimeData()).empty()) return;
  // Answering with a copy tells the source that its files stay where they are; after a move it
  // might delete them.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  setDropping(true);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  // The files are not checked again: moves arrive only once dragEnterEvent has accepted the drag.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent*) { setDropping(false); }

void MainWindow::dropEvent(QDropEvent* event) {
  // Comes before the early return, because no leave event follows a drop and the frame would
  // otherwise stay on.
  setDropping(false);
  auto files = droppedFiles(event->mimeData());
  if (files.empty()) return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  model_.model().add(std::move(files));
}

void MainWindow::attachRing(velnora::RingController& controller, std::function<void()> start) {
  // Kept until the window shows, so call this before the first show; after that, start waits for
  // the next show event.
  startRing_ = std::move(start);
  new velnora::RingDropDelegate(
      *this, controller,
      [this](const QList<QUrl>& urls) {
        std::vector<std::filesystem::path> files;
        for (const QUrl& url : urls) files.emplace_back(url.toLocalFile().toStdString());
        model_.model().add(std::move(files));
      },
      [this](bool targeted) { setDropping(targeted); });
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  runStartupTask();
}

// Each time the window's content shows: the model setup sheet when the chosen model is missing and the
// batch has photos; the first time, the desktop-wide ring trigger starts. (The update service exists
// from launch.)
void MainWindow::runStartupTask() {
  // The exchange empties the member before the call, so start runs once even if it causes another
  // show. With no ring attached it is empty and nothing runs.
  if (const auto start = std::exchange(startRing_, {})) start();
  auto& model = model_.model();
  if (!model.photos().empty() && !model.modelInstalled()) model.setShowModelSetup(true);
}

// The window's command keys win over text fields, which would otherwise take some of them as editing
// keys (Ctrl+U deletes the line under X11). Keys the commands do not use stay the field's.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the events of the whole application, so the cheap type test comes first.
  // Returning false passes an event on untouched.
  if (event->type() != QEvent::ShortcutOverride || !isTextInput(watched)) return false;
  const auto* widget = static_cast<QWidget*>(watched);
  // Fields in dialogs and other windows keep their keys, as the commands belong to this window
  // alone.
  if (widget->window() != this) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Modifiers are included: Ctrl+U in a caption field becomes the same sequence as Upload's and
  // matches, while a plain U matches nothing and is typed.
  const QKeySequence pressed(key->keyCombination());
  for (const QKeySequence& keys : windowKeys_) {
    if (keys.matches(pressed) == QKeySequence::ExactMatch) {
      // An accepted override would reach the field as an ordinary key press. Ignored, and stopped
      // here before the field can accept it, it goes on to Qt's shortcut handling.
      event->ignore();
      return true;  // not taken by the field: the shortcut runs
    }
  }
  return false;
}

}  // namespace tavimond::desktop

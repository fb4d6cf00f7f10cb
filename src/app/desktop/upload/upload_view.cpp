/*
 * Builds the upload dialog: a row per agency with its login fields, a resume banner, and a jobs
 * section that exists only while there are jobs. Widgets write user input to the shared
 * `UploadModel`, which reports each change as a `Field`; `UploadView::refresh` passes it to the
 * agency rows and then updates its own parts. As setting a widget from the model can fire its
 * signal again, the checkbox handlers first compare with the model, which ends the loop. Scrolling
 * to newly queued jobs waits until both their ids and their rows are known.
 */
#include "app/desktop/upload/upload_view.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {

using Field = app::UploadModel::Field;

namespace {

constexpr qreal kTitle2Points = 17.0 / 13.0;
// A run of characters without a space longer than this may break anywhere.
constexpr int kLongWord = 24;

QString q(const std::string& text) { return QString::fromStdString(text); }

QString plural(std::size_t count, const char* noun) {
  return QString::number(count) + " " + noun + (count == 1 ? "" : "s");
}

QColor orange() { return QColor(0xc4, 0x6a, 0x00); }

void setTextColour(QWidget* widget, const QColor& colour) {
  // Changes one role in a copy of the widget's palette, so its other colours stay as they were.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// Long words get break opportunities between their characters, so a long path or message wraps inside
// the row instead of widening it.
QString breakable(const QString& text) {
  QString out;
  int run = 0;
  // Steps by grapheme, so that no break lands inside a surrogate pair or between a letter and its
  // combining mark.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  int start = 0;
  for (int end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
    const QString piece = text.mid(start, end - start);
    start = end;
    out += piece;
    if (piece.at(0).isSpace()) {
      run = 0;
    } else if (++run >= kLongWord) {
      // A zero width space, which is invisible but allows a line break. In a run of 26 characters
      // it follows the 24th, 25th and 26th; a run of 23 gets none. A space starts the count again.
      out += QChar(0x200B);
    }
  }
  return out;
}

// A wrapping label whose preferred height is the one its present width needs, so a column does not
// reserve the lines a narrower guess would take.
class WrapLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    QSize hint = QLabel::sizeHint();
    // Before the first layout the width is 0 and the base class's guess is kept.
    if (width() > 0) hint.setHeight(heightForWidth(width()));
    return hint;
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Asks the layout to read the hint again, as the new width may need more or fewer lines. When
    // the height already fits, nothing is requested, which lets the resizing settle.
    if (heightForWidth(width()) != height()) updateGeometry();
  }
};

QLabel* wrapping(const QString& text, qreal scale, QWidget* parent = nullptr) {
  auto* label = new WrapLabel(breakable(text), parent);
  // Agency notes and messages are shown literally, even if they contain something that looks like
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // The hint becomes the upper limit of the height, so spare room in the column does not stretch
  // the label.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (scale != 1.0) setFontSize(label, scale);
  return label;
}

// Sets the text only when it differs: a new text relayouts the column the label is in.
void setWrappingText(QLabel* label, const QString& text) {
  // The label holds the text with the added break characters, so the comparison must use that form
  // too; the raw text of a long word would differ each time.
  const QString shown = breakable(text);
  if (label->text() != shown) label->setText(shown);
}

QPushButton* button(const QString& title, QWidget* parent = nullptr) {
  auto* result = new QPushButton(title, parent);
  // Inside a dialog push buttons are auto-default and could take over the Enter key. `syncBanner`
  // decides which button Enter presses.
  result->setAutoDefault(false);
  return result;
}

void paintPanel(QWidget* widget, qreal alpha) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  // A faint tint of the text colour, so the panel stands out on both light and dark palettes.
  QColor fill = widget->palette().color(QPalette::WindowText);
  fill.setAlphaF(alpha);
  QPainterPath path;
  path.addRoundedRect(QRectF(widget->rect()), 8, 8);
  painter.fillPath(path, fill);
}

// The resume banner's backdrop: the quaternary fill in a rounded rectangle.
class Panel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { paintPanel(this, 0.08); }
};

}  // namespace

// --- AgencyRow ---

QString AgencyRow::badge(UploadProtocol protocol) {
  switch (protocol) {
    case UploadProtocol::ftp: return "FTP (not encrypted)";
    case UploadProtocol::ftpsExplicit: return "FTPS (explicit TLS)";
    case UploadProtocol::ftpsImplicit: return "FTPS (implicit TLS)";
    case UploadProtocol::sftp: return "SFTP (SSH key)";
  }
  return {};
}

AgencyRow::AgencyRow(app::UploadModel& model, const UploadAgency& agency, QWidget* parent)
    : QFrame(parent), model_(model), agency_(agency) {
  setObjectName(q(std::string(UploadAgencyIDs::id(agency.id))));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  column->addLayout(header);
  // An unsupported agency gets its name and the reason and nothing else. `tick_` stays null, which
  // `refresh` uses to recognise such a row.
  if (!agency_.supported()) {
    auto* name = new QLabel(q(agency_.name));
    setFontSize(name, 1.0, true);
    makeSecondary(name);
    header->addWidget(name);
    header->addStretch(1);
    auto* reason = wrapping(q(agency_.support.reason), kCaptionPoints);
    makeSecondary(reason);
    column->addWidget(reason);
    return;
  }
  tick_ = new QCheckBox(q(agency_.name));
  setFontSize(tick_, 1.0, true);
  header->addWidget(tick_);
  header->addStretch(1);
  auto* badgeLabel = new QLabel(badge(agency_.transport));
  setFontSize(badgeLabel, kCaptionPoints);
  makeSecondary(badgeLabel);
  header->addWidget(badgeLabel);
  connect(tick_, &QCheckBox::toggled, this, [this](bool on) {
    auto agencies = model_.selected();
    // Also runs when `refresh` sets the tick from the model. The two then agree already, and
    // returning keeps the change from going back to the model.
    if (on == agencies.contains(agency_.id)) return;
    if (on) {
      agencies.insert(agency_.id);
    } else {
      agencies.erase(agency_.id);
    }
    model_.setSelected(std::move(agencies));
  });
  // Must come before the refreshes below, which write to the controls created here.
  buildAccountFields(column);
  // The model reports only later changes, so the row first reads its present state field by field.
  for (const Field field :
       {Field::selected, Field::drafts, Field::sendCSV, Field::notes, Field::testing, Field::savedLogin}) {
    refresh(field);
  }
}

void AgencyRow::paintEvent(QPaintEvent*) { paintPanel(this, 0.04); }

// Before the user has typed anything the model has no draft, so one is made with the agency's own
// host, or an empty host if it has none. It reaches the model only with the first edit.
app::UploadAccountDraft AgencyRow::draft() const {
  const auto found = model_.drafts().find(agency_.id);
  if (found != model_.drafts().end()) return found->second;
  app::UploadAccountDraft fresh;
  fresh.host = agency_.host.value_or("");
  return fresh;
}

void AgencyRow::setDraft(const app::UploadAccountDraft& draft) { model_.setDraft(agency_.id, draft); }

void AgencyRow::buildAccountFields(QVBoxLayout* column) {
  // A single container for the login controls, so that `refresh` can show or hide them all with
  // the agency's tick.
  fields_ = new QWidget;
  auto* box = new QVBoxLayout(fields_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  column->addWidget(fields_);

  auto* confirmation = new QLabel;
  setFontSize(confirmation, kCaptionPoints);
  switch (agency_.verification) {
    case Verification::verified:
      confirmation->setText("Host checked against the agency's help page");
      makeSecondary(confirmation);
      break;
    case Verification::partly:
      confirmation->setText("Host partly checked: test the connection first");
      setTextColour(confirmation, orange());
      break;
    case Verification::unverified:
      confirmation->setText("Host not confirmed by the agency: test the connection first");
      setTextColour(confirmation, orange());
      break;
  }
  box->addWidget(confirmation);
  if (agency_.transport == UploadProtocol::ftp) {
    auto* warning = wrapping(
        "This agency's FTP is not encrypted, so the password crosses the network as plain text. Use a "
        "password you do not use anywhere else.",
        kCaptionPoints);
    setTextColour(warning, orange());
    box->addWidget(warning);
  }
  if (!agency_.notes.empty()) {
    auto* notes = wrapping(q(agency_.notes), kCaptionPoints);
    makeSecondary(notes);
    box->addWidget(notes);
  }

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  const auto addField = [&](int line, const QString& title, QLineEdit* field) {
    auto* label = new QLabel(title);
    makeSecondary(label);
    grid->addWidget(label, line, 0);
    grid->addWidget(field, line, 1);
  };
  host_ = new QLineEdit;
  host_->setPlaceholderText("Host");
  user_ = new QLineEdit;
  user_->setPlaceholderText(q(agency_.usernameHint));
  password_ = new QLineEdit;
  password_->setEchoMode(QLineEdit::Password);
  addField(0, "Host", host_);
  addField(1, "User name", user_);
  addField(2, "Password", password_);
  grid->setColumnStretch(1, 1);
  box->addLayout(grid);
  // Makes a handler for one text member of the draft. It reads the whole draft, replaces that
  // member and writes the draft back, so typing a user name keeps the host and password.
  const auto edit = [this](std::string app::UploadAccountDraft::*member) {
    return [this, member](const QString& text) {
      auto current = draft();
      current.*member = text.toStdString();
      setDraft(current);
    };
  };
  // `textEdited` fires for the user's typing but not for `setText`, so filling the fields in
  // `refresh` does not write a draft.
  connect(host_, &QLineEdit::textEdited, this, edit(&app::UploadAccountDraft::host));
  connect(user_, &QLineEdit::textEdited, this, edit(&app::UploadAccountDraft::username));
  connect(password_, &QLineEdit::textEdited, this, edit(&app::UploadAccountDraft::password));

  // Only the two TLS variants have a server certificate to accept, so `refresh` tests
  // `certificate_` before using it.
  if (agency_.transport == UploadProtocol::ftpsExplicit ||
      agency_.transport == UploadProtocol::ftpsImplicit) {
    certificate_ = new QCheckBox("Accept the server's certificate even if it does not verify");
    setFontSize(certificate_, kCaptionPoints);
    connect(certificate_, &QCheckBox::toggled, this, [this](bool on) {
      auto current = draft();
      // The same guard as for the tick: a value that came from the model is not sent back.
      if (current.allowUnverifiedCertificate == on) return;
      current.allowUnverifiedCertificate = on;
      setDraft(current);
    });
    box->addWidget(certificate_);
  }
  // Decided once while the row is built: export items that appear later do not add the box to this
  // row.
  if (agency_.csvUpload && !model_.exportItems().empty()) {
    csv_ = new QCheckBox("Also send the " + q(agency_.name) + " CSV after the photos");
    connect(csv_, &QCheckBox::toggled, this, [this](bool on) {
      auto agencies = model_.sendCSV();
      if (on == agencies.contains(agency_.id)) return;
      if (on) {
        agencies.insert(agency_.id);
      } else {
        agencies.erase(agency_.id);
      }
      model_.setSendCSV(std::move(agencies));
    });
    box->addWidget(csv_);
  }

  auto* buttons = new QHBoxLayout;
  auto* save = button("Save login");
  forget_ = button("Forget login");
  test_ = button("Test connection");
  spinner_ = new QProgressBar;
  // An empty range makes the bar a busy indicator without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(60, 10);
  buttons->addWidget(save);
  buttons->addWidget(forget_);
  buttons->addWidget(test_);
  buttons->addWidget(spinner_);
  buttons->addStretch(1);
  box->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, [this] { model_.saveLogin(agency_.id); });
  connect(forget_, &QPushButton::clicked, this, [this] { model_.forgetLogin(agency_.id); });
  connect(test_, &QPushButton::clicked, this, [this] { model_.testConnection(agency_.id); });

  note_ = wrapping({}, kCaptionPoints);
  // Lets the user select and copy the note, such as the text of a connection error.
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addWidget(note_);
}

void AgencyRow::refresh(Field field) {
  if (!tick_) return;
  switch (field) {
    case Field::selected: {
      const bool on = model_.selected().contains(agency_.id);
      // `setChecked` emits `toggled`, whose handler then finds the model in agreement and stops.
      if (tick_->isChecked() != on) tick_->setChecked(on);
      fields_->setVisible(on);
      break;
    }
    case Field::drafts: {
      const auto current = draft();
      // `setText` moves the cursor to the end. Each keystroke changes the draft and may come back
      // here, so writing an equal text would disturb typing in the middle of a field.
      const auto setIfDifferent = [](QLineEdit* edit, const std::string& text) {
        const QString value = q(text);
        if (edit->text() != value) edit->setText(value);
      };
      setIfDifferent(host_, current.host);
      setIfDifferent(user_, current.username);
      setIfDifferent(password_, current.password);
      if (certificate_ && certificate_->isChecked() != current.allowUnverifiedCertificate)
        certificate_->setChecked(current.allowUnverifiedCertificate);
      break;
    }
    case Field::sendCSV:
      if (csv_ && csv_->isChecked() != model_.sendCSV().contains(agency_.id))
        csv_->setChecked(model_.sendCSV().contains(agency_.id));
      break;
    case Field::notes: {
      const auto found = model_.notes().find(agency_.id);
      setWrappingText(note_, found == model_.notes().end() ? QString() : q(found->second));
      // Hidden without a note, so that an empty label takes no room in the column.
      note_->setVisible(found != model_.notes().end());
      break;
    }
    case Field::testing: {
      const bool testing = model_.testing().contains(agency_.id);
      // Disabled while this agency's test runs, so a second one cannot be started from the row.
      test_->setEnabled(!testing);
      spinner_->setVisible(testing);
      break;
    }
    case Field::savedLogin: {
      // The login the fields name now: its lookup may still be on its way.
      const bool saved = model_.savedLogin().contains(agency_.id);
      forget_->setEnabled(saved);
      // A running lookup goes first, because until it ends a missing saved login is not yet an
      // answer. The text is only a placeholder and vanishes as soon as a password is in the field.
      password_->setPlaceholderText(model_.lookingUp().contains(agency_.id)
                                        ? "Looking up the saved login\u2026"
                                    : saved ? "Saved in keyring"
                                            : "Password");
      break;
    }
    default: break;
  }
}

// --- JobsSection ---

JobsSection::JobsSection(app::UploadModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel("Progress");
  setFontSize(title, 1.0, true);
  header->addWidget(title);
  header->addStretch(1);
  pause_ = button("Pause");
  auto* cancelAll = button("Cancel all");
  auto* retryFailed = button("Retry failed");
  auto* clearFinished = button("Clear finished");
  for (QPushButton* control : {pause_, cancelAll, retryFailed, clearFinished}) header->addWidget(control);
  column->addLayout(header);
  connect(pause_, &QPushButton::clicked, this, [this] {
    // Read at the click instead of from the button's text, so the action fits the model's present
    // state.
    if (model_.paused()) {
      model_.resume();
    } else {
      model_.pause();
    }
  });
  connect(cancelAll, &QPushButton::clicked, this, [this] { model_.cancelAll(); });
  connect(retryFailed, &QPushButton::clicked, this, [this] { model_.retryFailed(); });
  connect(clearFinished, &QPushButton::clicked, this, [this] { model_.clearFinished(); });
  summary_ = wrapping({}, kCaptionPoints);
  makeSecondary(summary_);
  column->addWidget(summary_);
  rows_ = new JobListModel(this);
  // Filled before `JobList` is made, whose constructor measures the rows already present; later
  // changes reach it through the model's signals.
  rows_->sync(model_.jobs(), model_.paused());
  list_ = new JobList(*rows_, model_);
  column->addWidget(list_);
  // Sets the pause button's text and the summary. The `sync` in it finds the same jobs and changes
  // nothing.
  refresh(Field::paused);
}

void JobsSection::refresh(Field field) {
  if (field != Field::jobs && field != Field::paused) return;
  // Jobs and pause state go in together, because a queued row's text depends on both.
  rows_->sync(model_.jobs(), model_.paused());
  pause_->setText(model_.paused() ? "Resume" : "Pause");
  setWrappingText(summary_, q(model_.summary()));
}

// --- UploadView ---

QString UploadView::explanation(std::size_t files) {
  return plural(files, "photo") +
         " selected. Each is sent by FTP or FTPS, then checked by asking the server for its size. Photos go "
         "straight from this computer to the agency; nothing passes through any other server.";
}

QString UploadView::bannerText(const std::vector<UploadJob>& jobs) {
  // Counts only active jobs, so finished ones in the interrupted list do not raise the number.
  const auto active = static_cast<std::size_t>(
      std::count_if(jobs.begin(), jobs.end(), [](const UploadJob& job) { return job.isActive(); }));
  return "An earlier upload was interrupted. " + plural(active, "file") + " still to send.";
}

UploadView::UploadView(std::shared_ptr<app::UploadModel> model, std::function<void()> onClose,
                       QWidget* parent)
    : QDialog(parent), model_(std::move(model)), onClose_(std::move(onClose)) {
  setWindowTitle("Upload to Agencies");
  setMinimumSize(640, 560);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  auto* title = new QLabel("Upload to agencies");
  setFontSize(title, kTitle2Points, true);
  column->addWidget(title);
  auto* explain = wrapping(explanation(model_->files().size()), 1.0);
  makeSecondary(explain);
  column->addWidget(explain);

  banner_ = new Panel;
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(8, 8, 8, 8);
  auto* icon = new QLabel;
  // Uses the desktop theme's icon, or the style's built-in one where the theme has none.
  const QIcon reload = QIcon::fromTheme("view-refresh", style()->standardIcon(QStyle::SP_BrowserReload));
  icon->setPixmap(reload.pixmap(16, 16));
  bannerRow->addWidget(icon);
  bannerText_ = wrapping({}, 1.0);
  bannerRow->addWidget(bannerText_, 1);
  resume_ = button("Resume");
  bannerRow->addWidget(resume_);
  connect(resume_, &QPushButton::clicked, this, [this] { model_->resume(); });
  column->addWidget(banner_);

  auto* scroll = scroll_ = new QScrollArea;
  // The content takes the viewport's width, which makes long texts and job rows wrap instead of
  // needing a horizontal scroll bar.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(10);
  for (const UploadAgency& agency : UploadAgency::all()) {
    auto* row = new AgencyRow(*model_, agency);
    rows_.push_back(row);
    list_->addWidget(row);
  }
  // The stretch stays last and takes the spare height. The jobs section is later inserted at index
  // `rows_.size()`, between the last agency row and this stretch.
  list_->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  auto* bottom = new QHBoxLayout;
  auto* openLog = button("Open log");
  auto* done = button("Done");
  upload_ = button({});
  upload_->setText("Upload " + plural(model_->files().size(), "photo"));
  bottom->addWidget(openLog);
  bottom->addStretch(1);
  bottom->addWidget(done);
  bottom->addWidget(upload_);
  column->addLayout(bottom);
  connect(openLog, &QPushButton::clicked, this, [this] { model_->openLog(); });
  connect(done, &QPushButton::clicked, this, [this] {
    // The owner can decide how the window closes; without a callback the dialog closes itself.
    if (onClose_) {
      onClose_();
    } else {
      close();
    }
  });
  connect(upload_, &QPushButton::clicked, this, [this] { uploadClicked(); });

  refresh(Field::selected);
  // Builds the jobs section at once if the model already holds jobs, such as those of an
  // interrupted upload.
  refresh(Field::jobs);
  syncBanner();
  // Registered last, because a notification uses the buttons, banner and rows created above.
  listener_ = model_->listen([this](Field field) { refresh(field); });
}

// The model is shared and can outlive the dialog; its listener captures `this` and must not be
// called after the dialog is gone.
UploadView::~UploadView() { model_->unlisten(listener_); }

AgencyRow* UploadView::agencyRow(UploadAgencyID agency) const {
  for (AgencyRow* row : rows_) {
    if (row->agencyId() == agency) return row;
  }
  return nullptr;
}

void UploadView::syncBanner() {
  const bool showing = model_->waitingToResume();
  banner_->setVisible(showing);
  if (showing) setWrappingText(bannerText_, bannerText(model_->jobs()));
  // Enter resumes while the banner shows and uploads otherwise. Both buttons are set each time, so
  // the default moves back when the banner goes.
  upload_->setDefault(!showing);
  resume_->setDefault(showing);
}

void UploadView::uploadClicked() {
  model_->upload();
  // What is in the list already comes into view at once; the new jobs once the queue has them.
  if (jobs_) QTimer::singleShot(0, this, [this] { reveal(std::nullopt); });
}

// Called after a `queued` and after a `jobs` notification, as either may come first. It does
// nothing without a pending request, and keeps waiting while there are ids but no section. An
// empty id list needs no row and goes straight on to show the section.
void UploadView::revealQueued() {
  if (!toReveal_ || (!jobs_ && !toReveal_->empty())) return;
  std::optional<int> first;
  for (const Uuid& id : *toReveal_) {
    const int row = jobs_->rows().rowOf(id);
    // The topmost of the new rows counts, whatever the order of the ids: rows 7, -1 and 5 give 5,
    // the -1 being a job not listed yet.
    if (row >= 0 && (!first || row < *first)) first = row;
  }
  if (!first && !toReveal_->empty()) return;  // not in the list yet
  // Cleared so that later job updates do not scroll the view again and take it from the user.
  toReveal_.reset();
  // Put off until control returns to the event loop, after the current notification has been
  // handled.
  QTimer::singleShot(0, this, [this, first] { reveal(first); });
}

void UploadView::reveal(std::optional<int> row) {
  // The section may have been deleted between the scheduling of this call and its running.
  if (!jobs_) return;
  // A section or rows just added have no final position until the pending layout requests are
  // handled, and the coordinates below would be stale.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the rows placed
  QWidget* content = scroll_->widget();
  JobList* list = jobs_->list();
  const int top = jobs_->mapTo(content, QPoint(0, 0)).y();
  // Without a row the target ends at the top of the list, which brings the section's header and
  // summary into view.
  int bottom = list->mapTo(content, QPoint(0, 0)).y();
  if (row && *row < jobs_->rows().rowCount()) bottom += list->rowRect(*row).bottom() + 1;
  // The section from its top, as far down as the view holds; the first new job whatever it takes.
  const int room = scroll_->viewport()->height();
  // With `top` 900 and a view 400 high, a row ending at 1200 needs 300, so the section's top is
  // shown at 900. A row ending at 1500 needs 600, so the view scrolls to 1100 and the row ends at
  // its lower edge.
  scroll_->verticalScrollBar()->setValue(bottom - top <= room ? top : bottom - room);
}

void UploadView::refresh(Field field) {
  // Agency rows ignore fields they do not show, so each change can be passed to all of them.
  for (AgencyRow* row : rows_) row->refresh(field);
  switch (field) {
    case Field::selected: upload_->setEnabled(model_->canUpload()); break;
    case Field::waitingToResume: syncBanner(); break;
    case Field::queued:
      toReveal_ = model_->lastQueued();
      revealQueued();
      break;
    case Field::jobs:
    case Field::paused:
      // An empty list removes the whole section. The pointer must be nulled, as `reveal` and
      // `revealQueued` test it to see whether the section exists.
      if (model_->jobs().empty()) {
        delete jobs_;
        jobs_ = nullptr;
      } else if (!jobs_) {
        jobs_ = new JobsSection(*model_);
        list_->insertWidget(static_cast<int>(rows_.size()), jobs_);
      } else {
        jobs_->refresh(field);
      }
      // Comes after the section has been built or synced, so that `rowOf` can find the newly
      // queued jobs.
      if (field == Field::jobs) revealQueued();
      // The banner states how many files are still to send, a number that changes with the jobs
      // while `waitingToResume` itself stays the same.
      if (field == Field::jobs && model_->waitingToResume()) syncBanner();
      break;
    default: break;
  }
}

}  // namespace tavimond::desktop

/*
 * Shows the configuration snippet for Claude Desktop and copies it to the clipboard. A click on
 * the button makes the snippet anew, changes the button to "Copied" and starts a two-second timer
 * that changes it back. The ids of running timers are kept in resets_, which ties the timers to
 * the view's lifetime: each task removes its own id, and the destructor cancels the rest.
 */
#include "app/desktop/settings/mcp_settings_view.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/desktop/widgets/desktop_style.hpp"
#include "core/mcp/mcp_config_snippet.hpp"

namespace tavimond::desktop {
namespace {

// Sets no font size, so a caller that wants a smaller note changes it afterwards.
QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  makeSecondary(label);
  return label;
}

// The snippet's box: the text-background colour, a rounded outline in the secondary colour at 30 %.
QString snippetStyle(const QWidget* widget) {
  // The colour goes into the style as numbers, so the outline keeps the shade the palette had when
  // the style was made. A grey with 128 in each channel gives rgba(128, 128, 128, 30%).
  const QColor line = widget->palette().color(QPalette::PlaceholderText);
  return QStringLiteral(
             "QLabel { background-color: palette(base); border: 1px solid rgba(%1, %2, %3, 30%); "
             "border-radius: 6px; padding: 8px; }")
      .arg(line.red())
      .arg(line.green())
      .arg(line.blue());
}

}  // namespace

MCPSettingsView::MCPSettingsView(app::EventLoop& loop, QWidget* parent) : QWidget(parent), loop_(loop) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->setContentsMargins(0, 4, 0, 4);

  auto* title = new QLabel(QStringLiteral("Use Tavimond from Claude"), this);
  setFontSize(title, 1.0, true);
  column->addWidget(title);

  column->addWidget(wrappingLabel(
      QStringLiteral(
          "Claude Desktop can check photos, fit keywords, read and write metadata, describe photos "
          "and export CSVs through Tavimond. It all runs on this computer. Add this to Claude "
          "Desktop's configuration file, then quit and reopen Claude Desktop."),
      this));

  snippetLabel_ = new QLabel(snippet(), this);
  snippetLabel_->setTextFormat(Qt::PlainText);
  // The text can also be selected and copied by hand, with the mouse or the keyboard.
  snippetLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  snippetLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The fixed-width font is set before the size, since setFont replaces the whole font and would
  // undo a size set earlier.
  snippetLabel_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setFontSize(snippetLabel_, kCaptionPoints);
  snippetLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  snippetLabel_->setStyleSheet(snippetStyle(this));
  column->addWidget(snippetLabel_);

  auto* row = new QHBoxLayout;
  copyButton_ = new QPushButton(QStringLiteral("Copy"), this);
  connect(copyButton_, &QPushButton::clicked, this, [this] { copy(); });
  row->addWidget(copyButton_);
  // The path is passed with its length, so the conversion does not depend on a terminating null.
  fileLabel_ = new QLabel(
      QStringLiteral("File: ") + QString::fromUtf8(MCPConfigSnippet::claudeDesktopConfigPath.data(),
                                                   MCPConfigSnippet::claudeDesktopConfigPath.size()),
      this);
  fileLabel_->setTextFormat(Qt::PlainText);
  fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFontSize(fileLabel_, kCaptionPoints);
  makeSecondary(fileLabel_);
  row->addWidget(fileLabel_, 1);
  column->addLayout(row);

  auto* note = wrappingLabel(
      QStringLiteral(
          "If the file already has an \"mcpServers\" entry, add \"tavimond\" inside it instead of "
          "pasting a second block. Claude Desktop asks before it uses a tool, and Tavimond refuses "
          "to change a photo unless Claude confirms the change."),
      this);
  setFontSize(note, kCaptionPoints);
  column->addWidget(note);
}

MCPSettingsView::~MCPSettingsView() {
  // The tasks capture this, so one that ran after the view is gone would touch freed memory. The
  // loop must therefore outlive the view.
  for (const auto reset : resets_) loop_.cancel(reset);
}

// The program's path is looked up at each call and written into the snippet, so the entry points
// to the executable that is running.
QString MCPSettingsView::snippet() {
  return QString::fromStdString(MCPConfigSnippet::json(MCPConfigSnippet::executablePath().string()));
}

void MCPSettingsView::copy() {
  // Made again and not taken from the label, so the clipboard gets the path as it is at the click.
  const QString text = snippet();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  setCopied(true);
  // The id is known only once the timer is started; the task finds it through the shared slot.
  auto id = std::make_shared<app::EventLoop::TimerId>(0);
  *id = loop_.startTimer(std::chrono::seconds(2), [this, id] {
    // A finished timer's id is removed, so the destructor cancels only those still waiting.
    std::erase(resets_, *id);
    setCopied(false);
  });
  // Relies on the task running later from the loop and not inside startTimer; otherwise the erase
  // would come before this line and the id would stay in the list.
  resets_.push_back(*id);
}

// The flag and the button's text change only together, here.
void MCPSettingsView::setCopied(bool copied) {
  copied_ = copied;
  copyButton_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
}

}  // namespace tavimond::desktop

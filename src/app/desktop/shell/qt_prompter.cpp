/*
 * Runs the application's file panels and questions as blocking Qt dialogs and turns the outcome
 * into plain values. A panel request is translated into dialog options, run, and read back as
 * paths; an alert becomes a message box whose pressed button is reported by its index. Both
 * dialogs live on the stack, so everything the caller needs is copied out before the function
 * returns.
 */
#include "app/desktop/shell/qt_prompter.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

namespace tavimond::desktop {
namespace {

// A file dialog whose accept takes a selected folder as a choice when folders may be chosen, rather
// than opening it.
class FilesAndFoldersDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  bool foldersToo = false;

  // For a selected folder, QFileDialog's own accept would navigate into it when files are being
  // chosen. Calling QDialog's accept ends the dialog with the selection as it stands, so one
  // folder among several files is enough to take them all. Without a folder the normal checks of
  // QFileDialog still apply.
  void accept() override {
    if (foldersToo) {
      const QStringList chosen = selectedFiles();
      const bool anyFolder = std::any_of(chosen.begin(), chosen.end(),
                                         [](const QString& path) { return QFileInfo(path).isDir(); });
      if (anyFolder && !chosen.isEmpty()) {
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }
};

// Lists each extension as given and in upper case, since name matching can be case-sensitive:
// "jpg" and "png" give "Photos (*.jpg *.JPG *.png *.PNG)". No extensions give an empty string, and
// the caller then sets no filter.
QString filterFor(const app::OpenPanel& panel) {
  if (panel.extensions.empty()) return {};
  QStringList patterns;
  for (const auto& extension : panel.extensions) {
    patterns << "*." + QString::fromStdString(extension);
    patterns << "*." + QString::fromStdString(extension).toUpper();
  }
  return "Photos (" + patterns.join(' ') + ")";
}

}  // namespace

// Blocks until the panel closes; a cancelled panel gives an empty list.
std::vector<std::filesystem::path> QtPrompter::open(const app::OpenPanel& panel) {
  FilesAndFoldersDialog dialog(parent_.data());
  dialog.setObjectName("openPanel");
  // Both the overridden accept and the search for item views below depend on Qt's own widgets,
  // which a native dialog would not use.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.foldersToo = panel.folders;
  // Never the toolkit's own title ("Find Directory").
  if (!panel.message.empty()) {
    dialog.setWindowTitle(QString::fromStdString(panel.message));
  } else {
    dialog.setWindowTitle(panel.files ? (panel.multiple ? "Choose Files" : "Choose a File")
                                      : "Choose a Folder");
  }
  if (!panel.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
  // Read-only mode takes away the dialog's New Folder command, along with renaming and deleting.
  if (!panel.createFolders) dialog.setOption(QFileDialog::ReadOnly, true);
  if (panel.files) {
    dialog.setFileMode(panel.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (const QString filter = filterFor(panel); !filter.isEmpty()) dialog.setNameFilter(filter);
  } else {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  }
  if (panel.files && panel.folders) {
    // Let the views select folders and files together.
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
      view->setSelectionMode(panel.multiple ? QAbstractItemView::ExtendedSelection
                                            : QAbstractItemView::SingleSelection);
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::filesystem::path> chosen;
  for (const QString& path : dialog.selectedFiles()) chosen.emplace_back(path.toStdString());
  return chosen;
}

// Answers with an index into `alert.buttons`: with "Save" and "Cancel" and a cancel index of 1,
// Escape answers 1. The first button is the default one, pressed by Enter.
app::AlertAnswer QtPrompter::ask(const app::Alert& alert) {
  QMessageBox box(parent_.data());
  box.setObjectName("question");
  box.setText(QString::fromStdString(alert.message));
  box.setInformativeText(QString::fromStdString(alert.informative));
  std::vector<QAbstractButton*> buttons;
  for (const auto& title : alert.buttons) {
    auto* button = box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole);
    if (buttons.empty()) box.setDefaultButton(button);
    buttons.push_back(button);
  }
  // Escape, the close button and Alt+F4 press the cancel button; without one the box cannot be closed.
  if (alert.cancel && *alert.cancel < buttons.size()) box.setEscapeButton(buttons[*alert.cancel]);
  QCheckBox* suppression = nullptr;
  if (alert.suppression) {
    suppression = new QCheckBox(QString::fromStdString(*alert.suppression), &box);
    box.setCheckBox(suppression);
  }
  box.exec();
  app::AlertAnswer answer;
  // The buttons are compared by pointer because the box may lay them out in another order than
  // they were added.
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) answer.button = i;
  answer.suppressed = suppression && suppression->isChecked();
  return answer;
}

}  // namespace tavimond::desktop

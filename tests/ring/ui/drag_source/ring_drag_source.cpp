// A drag source for the ring's X11 tests, driven by xdotool: a small window at a fixed place that starts
// a drag of the given files (or text) with the given operations when the left button goes down on it.
//   ring_drag_source X Y ACTIONS (--text TEXT | FILE...)     ACTIONS: copy,link,move in any mix
// It prints "ready" once shown and "done N" (the operation the target took) after each drag.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
 public:
  Source(Qt::DropActions actions, QList<QUrl> urls, QString text)
      : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint),
        actions_(actions),
        urls_(std::move(urls)),
        text_(std::move(text)) {
    setAutoFillBackground(true);
    setPalette(QPalette(Qt::darkGreen));
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* mime = new QMimeData;
    if (urls_.isEmpty())
      mime->setText(text_);
    else
      mime->setUrls(urls_);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const Qt::DropAction taken = drag->exec(actions_);
    std::printf("done %d\n", static_cast<int>(taken));
    std::fflush(stdout);
  }
  void showEvent(QShowEvent*) override {
    QTimer::singleShot(50, this, [] {
      std::printf("ready\n");
      std::fflush(stdout);
    });
  }

 private:
  Qt::DropActions actions_;
  QList<QUrl> urls_;
  QString text_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) return 2;
  Qt::DropActions actions;
  for (const auto& name : args[3].split(',')) {
    if (name == "copy") actions |= Qt::CopyAction;
    if (name == "link") actions |= Qt::LinkAction;
    if (name == "move") actions |= Qt::MoveAction;
  }
  QList<QUrl> urls;
  QString text;
  if (args[4] == "--text") {
    text = args.value(5);
  } else {
    for (int i = 4; i < args.size(); ++i) urls << QUrl::fromLocalFile(args[i]);
  }
  Source source(actions, urls, text);
  source.setGeometry(args[1].toInt(), args[2].toInt(), 100, 100);
  source.show();
  return app.exec();
}

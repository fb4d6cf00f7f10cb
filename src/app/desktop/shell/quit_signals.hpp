#pragma once

// SIGTERM and SIGINT as a Qt signal on the GUI thread, through a self-pipe: the handler only writes one
// byte; the loop reads it and emits `requested`. One instance per process.

#include <QObject>

#include "core/fs/file_descriptor.hpp"

class QSocketNotifier;

namespace tavimond::desktop {

class QuitSignals final : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 Q_SIGNALS:
  void requested();

 private:
  fs::FileDescriptor read_;
  fs::FileDescriptor write_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tavimond::desktop

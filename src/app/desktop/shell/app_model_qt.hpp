#pragma once

// The application model's notices as Qt signals, for the windows: one `changed` per change, on the GUI
// thread, after it took effect. The model must outlive this object.

#include <QObject>

#include "app/model/app_model.hpp"

namespace tavimond::desktop {

class AppModelQt : public QObject {
  Q_OBJECT

 public:
  explicit AppModelQt(app::AppModel& model, QObject* parent = nullptr);
  ~AppModelQt() override;

  app::AppModel& model() const { return model_; }

 Q_SIGNALS:
  void changed(tavimond::app::AppModel::Field field);

 private:
  app::AppModel& model_;
  app::AppModel::ObserverId observer_;
};

}  // namespace tavimond::desktop

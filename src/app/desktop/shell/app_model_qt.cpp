/*
 * Relays each model change as a Qt signal carrying its field; destruction unregisters the
 * observer, whose callback captures this object.
 */
#include "app/desktop/shell/app_model_qt.hpp"

namespace tavimond::desktop {

AppModelQt::AppModelQt(app::AppModel& model, QObject* parent) : QObject(parent), model_(model) {
  observer_ = model_.observe([this](const app::AppModel::Change& change) { Q_EMIT changed(change.field); });
}

AppModelQt::~AppModelQt() { model_.unobserve(observer_); }

}  // namespace tavimond::desktop

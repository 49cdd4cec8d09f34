/*
 * Keeps a stacked layout on either the window's content or a lock screen made on demand. The lock
 * service's signal, a change of the app lock setting and a show of the widget all lead to
 * updateGate(), which reads the gate state afresh, so these triggers may repeat or come in any
 * order.
 */
#include "shell/app_lock_gate.h"

#include "core/app_settings.h"
#include "shell/app_lock_screen.h"
#include "shell/app_lock_service.h"

#include <QStackedLayout>

namespace quorix {

AppLockGate::AppLockGate(AppLockService* lockService, QWidget* content, QWidget* parent)
    : QWidget(parent), lockService_(lockService), content_(content) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(content_);
    connect(lockService_, &AppLockService::isLockedChanged, this, &AppLockGate::updateGate);
    connect(&AppSettings::shared(), &AppSettings::changed, this, [this](const QString& key) {
        if (key == SettingsKeys::appLockEnabled.name) {
            updateGate();
        }
    });
    updateGate();
}

void AppLockGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGate();
}

void AppLockGate::updateGate() {
    if (lockService_->isGateClosed()) {
        if (lockScreen_ == nullptr) {
            lockScreen_ = new AppLockScreen(lockService_, this);
            stack_->addWidget(lockScreen_);
        }
        stack_->setCurrentWidget(lockScreen_);
        return;
    }
    stack_->setCurrentWidget(content_);
    if (lockScreen_ != nullptr) {
        // The lock screen is usually what unlocked, so it goes once its handler returns.
        stack_->removeWidget(lockScreen_);
        // Once out of the layout the screen is still a visible child of the gate, so it would stay
        // drawn over the content until its deferred deletion.
        lockScreen_->hide();
        lockScreen_->deleteLater();
        lockScreen_ = nullptr;
    }
}

}  // namespace quorix

/*
 * Builds a centred column of symbol, texts, button and error line, and passes unlock requests on
 * to the lock service. Nothing here waits for an attempt's answer: a failure comes back through
 * errorMessageChanged and showError(), while a success is for the owner of the screen to act on by
 * taking it away.
 */
#include "shell/app_lock_screen.h"

#include "shell/app_lock_service.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_symbol.h"

#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace quorix {

AppLockScreen::AppLockScreen(AppLockService* lockService, QWidget* parent)
    : QWidget(parent), lockService_(lockService) {
    setMinimumSize(600, 480);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    outer->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setSpacing(24);
    column->addWidget(new QxSymbol(QStringLiteral("lock.fill"), QxColor::accent, 56, this), 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    texts->addWidget(new QxLabel(QStringLiteral("Quorix is locked"), QxFont::title, QxColor::textPrimary, this), 0,
                     Qt::AlignHCenter);
    auto* line = new QxLabel(QStringLiteral("Authenticate with your login password to continue."), QxFont::body,
                             QxColor::textSecondary, this);
    // This centres the wrapped lines inside the label, and the alignment given to addWidget()
    // centres the label itself in the column.
    line->setAlignment(Qt::AlignHCenter);
    line->setWordWrap(true);
    line->setMaximumWidth(360);
    texts->addWidget(line, 0, Qt::AlignHCenter);
    column->addLayout(texts);
    unlock_ = new QxButton(QStringLiteral("Unlock"), QxButton::Style::primary, this);
    column->addWidget(unlock_, 0, Qt::AlignHCenter);
    error_ = new QxLabel(QString(), QxFont::caption, QxColor::error, this);
    error_->setAlignment(Qt::AlignHCenter);
    error_->setWordWrap(true);
    column->addWidget(error_, 0, Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);

    // Return and the keypad's Enter are different keys in Qt, so each gets a shortcut. The window
    // context makes them work wherever the focus is in this window.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &AppLockScreen::startUnlock);
    }
    connect(unlock_, &QxButton::clicked, this, &AppLockScreen::startUnlock);
    connect(lockService_, &AppLockService::errorMessageChanged, this, &AppLockScreen::showError);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    // The signal only reports later changes, so an error the service already holds is picked up
    // here.
    showError();
}

void AppLockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag belongs to this instance: hiding and showing the same screen does not ask again,
    // but a newly created screen does.
    if (!attemptedOnShow_) {
        attemptedOnShow_ = true;
        startUnlock();
    }
}

void AppLockScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::background));
}

// The returned task is dropped on purpose. A QCoro coroutine starts running at the call and
// carries on without its task object.
void AppLockScreen::startUnlock() {
    // The service outlives the screen and keeps attempts from overlapping.
    lockService_->unlock();
}

void AppLockScreen::showError() {
    const std::optional<QString>& message = lockService_->errorMessage();
    error_->setText(message.value_or(QString()));
    error_->setVisible(message.has_value());
}

}  // namespace quorix

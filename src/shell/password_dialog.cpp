/*
 * Asks for a password without blocking the event loop. The coroutine opens the dialog, suspends
 * until it finishes, copies the text out if it was accepted, then empties the field and disposes
 * of the dialog. The buttons only accept or reject; reading the answer is left to the coroutine.
 */
#include "shell/password_dialog.h"

#include "shell/qx_label.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace quorix {

PasswordDialog::PasswordDialog(const QString& reason, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Unlock Quorix"));
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* text = new QxLabel(reason, QxFont::body, QxColor::textPrimary, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setAttribute(Qt::WA_InputMethodEnabled, false);
    layout->addWidget(password_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* unlock = buttons->addButton(QStringLiteral("Unlock"), QDialogButtonBox::AcceptRole);
    // The default button is the one Return presses, so typing the password and pressing Return
    // accepts the dialog.
    unlock->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(360);
}

QString PasswordDialog::password() const {
    return password_->text();
}

QCoro::Task<std::optional<QString>> askForPassword(QString reason) {
    // Deleted only once the answer is read: the awaited signal is delivered queued, and a dialog
    // deleted on close would take the delivery with it.
    QPointer<PasswordDialog> dialog = new PasswordDialog(reason);
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    const int outcome = co_await qCoro(dialog.data(), &QDialog::finished);
    // The dialog may have been destroyed during the wait; the QPointer is then null, and the
    // caller sees the same result as a cancel.
    if (dialog == nullptr) {
        co_return std::nullopt;
    }
    std::optional<QString> password;
    // Unlock with nothing typed gives an empty string, which differs from the nullopt of a cancel.
    if (outcome == QDialog::Accepted) {
        password = dialog->password();
    }
    // Must follow the read above, or the copy would be empty too.
    dialog->passwordField()->clear();
    dialog->deleteLater();
    co_return password;
}

}  // namespace quorix

#pragma once

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLineEdit;

namespace quorix {

// The app lock's password prompt: the reason, a hidden password field, "Cancel" and "Unlock".
// Modal for the application.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(const QString& reason, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return password_; }
    QString password() const;

private:
    QLineEdit* password_;
};

// Opens a PasswordDialog and returns the password typed, or nothing when it was cancelled.
QCoro::Task<std::optional<QString>> askForPassword(QString reason);

}  // namespace quorix

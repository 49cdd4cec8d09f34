#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quorix {

class AuthService;

// The sign-in window's view: a button that starts the browser sign-in, the service's error
// message as plain text, and onComplete once the service is signed in. The button stays usable;
// the service ignores a second press while a sign-in runs.
class SignInView : public QWidget {
    Q_OBJECT

public:
    SignInView(AuthService& service, std::function<void()> onComplete, QWidget* parent = nullptr);

private:
    void refresh();

    AuthService& service_;
    std::function<void()> onComplete_;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* button_ = nullptr;
    bool completed_ = false;
};

}  // namespace quorix

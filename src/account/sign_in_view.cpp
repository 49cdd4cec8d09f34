#include "account/sign_in_view.h"

#include "account/auth_service.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

SignInView::SignInView(AuthService& service, std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), service_(service), onComplete_(std::move(onComplete)) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Sign in to Quorix"), this);
    title->setTextFormat(Qt::PlainText);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    error_ = new QLabel(this);
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    button_ = new QPushButton(QStringLiteral("Sign in with Google"), this);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(status_, 0, Qt::AlignHCenter);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addWidget(error_, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(button_, &QPushButton::clicked, this, [this] {
        auto signingIn = service_.signIn();
        (void)signingIn;
        refresh();
    });
    connect(&service_, &AuthService::stateChanged, this, &SignInView::refresh);
    refresh();
}

void SignInView::refresh() {
    status_->setText(service_.isSigningIn() ? QStringLiteral("Continue in your browser…")
                                            : QStringLiteral("Sign in with your Google account to connect your calendar."));
    error_->setText(service_.errorMessageText());
    error_->setVisible(service_.errorMessage().has_value());
    if (service_.isAuthenticated() && !completed_) {
        completed_ = true;
        if (onComplete_) onComplete_();
    }
}

}  // namespace quorix

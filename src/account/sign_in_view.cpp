/*
 * Leads a new user through four pages, sign-in, microphone, calendar and ready, in a window of
 * fixed size. The constructor builds all pages at once, and refresh() then derives their texts,
 * visibility and colours from the account, the calendar and the stored microphone answer. Changes
 * in either service, in the appearance or in the step all end in refresh(), so no handler has to
 * update single widgets. Steps change in moveTo(), which goes forward only and uses the step's
 * value as the page's index in the stack.
 */
#include "account/sign_in_view.h"

#include "account/onboarding_symbol.h"
#include "shell/qx_button.h"
#include "shell/qx_card.h"
#include "shell/qx_status_dot.h"
#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorix {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 520;
constexpr int kTransitionMs = 300;
// Far less than the page's width of 480: the pages shift a little while they cross-fade, they do
// not slide fully out.
constexpr int kSlideDistance = 60;

// A wrapped label is as tall as its text needs at its width (a centred layout gives it no more).
void fitHeight(QLabel* label) {
    // The minimum is a stored number that does not follow later texts, so this has to run again
    // after each setText() on a wrapped label. An empty text gets 0 and takes up no height of its
    // own.
    if (label->wordWrap()) label->setMinimumHeight(label->text().isEmpty() ? 0 : label->heightForWidth(label->width()));
}

// With maxWidth 0 the label is a single line as wide as its text; any larger value fixes the width
// and turns wrapping on.
QLabel* text(const QString& content, QxFont font, QxColor color, QWidget* parent, int maxWidth = 0) {
    auto* label = new QLabel(content, parent);
    // Error texts and the calendar's address come from outside; as plain text, any markup in them
    // is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(QxTheme::font(font));
    label->setAlignment(Qt::AlignCenter);
    // A wrapped text takes its whole width, so that its height follows from it.
    label->setWordWrap(maxWidth > 0);
    if (maxWidth > 0) {
        label->setFixedWidth(maxWidth);
        fitHeight(label);
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QxTheme::shared()->color(color));
    label->setPalette(palette);
    // The palette holds a resolved colour, which goes stale when the appearance changes. This
    // property keeps the token, so that refresh() can find the label and resolve it again.
    label->setProperty("qxColor", static_cast<int>(color));
    return label;
}

// The smaller title of the middle steps. Changing the font after text() is harmless here because
// the label does not wrap, so no height was measured with the old font.
QLabel* stepTitle(const QString& content, QWidget* parent) {
    QLabel* label = text(content, QxFont::title, QxColor::textPrimary, parent);
    QFont font = label->font();
    font.setPixelSize(22);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Palette and token change together: with the palette alone, the next refresh() would bring back
// the old token's colour.
void recolor(QLabel* label, QxColor color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QxTheme::shared()->color(color));
    label->setPalette(palette);
    label->setProperty("qxColor", static_cast<int>(color));
}

// A centred column with spacing 24 and 32 around, as every step's content is.
QVBoxLayout* stepColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setSpacing(24);
    column->setContentsMargins(32, 32, 32, 32);
    column->setAlignment(Qt::AlignCenter);
    return column;
}

// A nested column, so that a title and its explanation stand 12 apart while the step's other parts
// keep 24. It joins the column at once, so the order of calls is the order on the page.
QVBoxLayout* headingBlock(QVBoxLayout* column) {
    auto* block = new QVBoxLayout();
    block->setSpacing(12);
    block->setAlignment(Qt::AlignHCenter);
    column->addLayout(block);
    return block;
}

}  // namespace

// The account and the calendar are kept by reference and must outlive the view. The microphone
// check and the completion callback may both be empty; each is tested before it is called.
SignInView::SignInView(OnboardingAccount& account, OnboardingCalendar& calendar, MicrophoneAccess microphone,
                       std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent),
      account_(account),
      calendar_(calendar),
      microphone_(std::move(microphone)),
      onComplete_(std::move(onComplete)) {
    // The fixed width bounds the texts: 480 less 32 on either side leaves 416, and the widest
    // labels take 400.
    setFixedSize(kWidth, kHeight);
    // Without this the Window colour that refresh() puts in the palette would not be painted.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The step indicator.
    auto* indicator = new QHBoxLayout();
    indicator->setSpacing(16);
    indicator->setContentsMargins(0, 32, 0, 24);
    indicator->addStretch();
    // Three names for four pages: the ready page has no dot, and on it all three dots show
    // success.
    const std::array<QString, 3> names = {QStringLiteral("Account"), QStringLiteral("Permissions"),
                                          QStringLiteral("Calendar")};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            auto* connector = new QWidget(this);
            connector->setFixedSize(40, 1);
            // refresh() finds the connectors by this name to colour them, as it does the divider
            // below; a renamed one would keep its old colour.
            connector->setObjectName(QStringLiteral("connector"));
            connector->setAutoFillBackground(true);
            // Level with the dots' centres.
            auto* connectorColumn = new QVBoxLayout();
            connectorColumn->addSpacing(5);
            connectorColumn->addWidget(connector);
            connectorColumn->addStretch();
            indicator->addLayout(connectorColumn);
        }
        auto* dotColumn = new QVBoxLayout();
        dotColumn->setSpacing(8);
        dots_[i] = new QxStatusDot(QxColor::textSecondary, 10, false, this);
        labels_[i] = text(names[i], QxFont::caption, QxColor::textSecondary, this);
        dotColumn->addWidget(dots_[i], 0, Qt::AlignHCenter);
        dotColumn->addWidget(labels_[i], 0, Qt::AlignHCenter);
        indicator->addLayout(dotColumn);
    }
    indicator->addStretch();
    layout->addLayout(indicator);
    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    layout->addWidget(divider);

    pages_ = new QStackedWidget(this);
    // The order must match the values of Step, because moveTo() casts a step to its index here.
    pages_->addWidget(makeSignInStep());
    pages_->addWidget(makePermissionsStep());
    pages_->addWidget(makeCalendarStep());
    pages_->addWidget(makeReadyStep());
    layout->addWidget(pages_, 1);

    // Connected only now that the pages exist, since refresh() uses widgets the builders create.
    // It rereads everything, so it does not matter which of the signals arrived.
    connect(&account_, &OnboardingAccount::changed, this, &SignInView::refresh);
    connect(&calendar_, &OnboardingCalendar::changed, this, &SignInView::refresh);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, &SignInView::refresh);
    // A user who is already signed in starts on the microphone, without animation.
    if (account_.isAuthenticated()) moveTo(Step::permissions, false);
    // Sets the first state when nobody is signed in and moveTo() did not run. After a moveTo() it
    // merely sets the same values again.
    refresh();
}

QWidget* SignInView::makeSignInStep() {
    // Made without a parent: the stack takes ownership when the constructor adds the page. The
    // other builders do the same.
    auto* page = new QWidget();
    QVBoxLayout* column = stepColumn(page);
    auto* hero = new OnboardingSymbol(OnboardingSymbol::Kind::waveformCircle, QxColor::accent, 64, page);
    // showEvent() looks the symbol up by this name for its fade.
    hero->setObjectName(QStringLiteral("hero"));
    column->addWidget(hero, 0, Qt::AlignHCenter);
    QVBoxLayout* heading = headingBlock(column);
    heading->addWidget(text(QStringLiteral("Welcome to Quorix"), QxFont::title, QxColor::textPrimary, page), 0,
                       Qt::AlignHCenter);
    heading->addWidget(text(QStringLiteral("Sign in to get started. Your account lets us save your preferences and "
                                           "manage your subscription."),
                            QxFont::body, QxColor::textSecondary, page, 340),
                       0, Qt::AlignHCenter);
    auto* button = new QxButton(QStringLiteral("Sign In with Google"), QxButton::Style::primary, page);
    button->setObjectName(QStringLiteral("signIn"));
    connect(button, &QAbstractButton::clicked, this, &SignInView::signIn);
    column->addWidget(button, 0, Qt::AlignHCenter);
    // While the browser is awaited: what to do there, and a way out. Pressing the button again
    // opens a fresh page (a tab closed by mistake, a browser that never came up).
    browserWait_ = new QWidget(page);
    browserWait_->setObjectName(QStringLiteral("browserWait"));
    auto* waitColumn = new QVBoxLayout(browserWait_);
    waitColumn->setContentsMargins(0, 0, 0, 0);
    waitColumn->setSpacing(4);
    waitColumn->addWidget(text(QStringLiteral("Waiting for you to finish signing in in your browser\u2026 Press the "
                                              "button again to open a new sign-in page."),
                               QxFont::caption, QxColor::textSecondary, browserWait_, 360),
                          0, Qt::AlignHCenter);
    auto* cancel = new QxButton(QStringLiteral("Cancel"), QxButton::Style::ghost, browserWait_);
    cancel->setObjectName(QStringLiteral("cancelSignIn"));
    // Only asks the account to stop. The waiting row goes at the refresh() that finds
    // isWaitingForBrowser() false.
    connect(cancel, &QAbstractButton::clicked, this, [this] { account_.cancelSignIn(); });
    waitColumn->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addWidget(browserWait_, 0, Qt::AlignHCenter);
    // Starts empty and is filled by refresh(); its fixed width lets the height be measured for
    // whatever message comes.
    signInError_ = text(QString(), QxFont::caption, QxColor::error, page, 400);
    signInError_->setObjectName(QStringLiteral("signInError"));
    column->addWidget(signInError_, 0, Qt::AlignHCenter);
    // No browser came up: the page's address, to open by hand while the sign-in waits for it.
    addressRow_ = new QWidget(page);
    auto* addressLine = new QHBoxLayout(addressRow_);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->setSpacing(8);
    address_ = new QLineEdit(addressRow_);
    address_->setObjectName(QStringLiteral("signInAddress"));
    // Read-only text can still be selected, so the address can also be copied by hand.
    address_->setReadOnly(true);
    address_->setFixedWidth(300);
    address_->setFont(QxTheme::font(QxFont::caption));
    addressLine->addWidget(address_);
    auto* copy = new QxButton(QStringLiteral("Copy"), QxButton::Style::secondary, addressRow_);
    copy->setObjectName(QStringLiteral("copySignInAddress"));
    // Takes the whole address, even where the field is too narrow to show all of it.
    connect(copy, &QAbstractButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(address_->text()); });
    addressLine->addWidget(copy);
    column->addWidget(addressRow_, 0, Qt::AlignHCenter);
    return page;
}

// Builds the widgets for both answers side by side. refresh() then shows either the tick and
// Continue or the Grant button, so the user gets past this page only once a microphone was found.
QWidget* SignInView::makePermissionsStep() {
    auto* page = new QWidget();
    QVBoxLayout* column = stepColumn(page);
    QVBoxLayout* heading = headingBlock(column);
    heading->addWidget(stepTitle(QStringLiteral("App Permissions"), page), 0, Qt::AlignHCenter);
    heading->addWidget(text(QStringLiteral("Quorix needs access to your microphone to record conversations. System "
                                           "audio (Zoom, Teams, browsers) needs no separate permission: Quorix records "
                                           "what other applications play through your sound server."),
                            QxFont::body, QxColor::textSecondary, page, 360),
                       0, Qt::AlignHCenter);

    auto* card = new QxCard(24, page);
    // 480 less the column's margins of 32 each and the card column's 8 each leaves 400.
    card->setFixedWidth(kWidth - 2 * 32 - 16);
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    micSymbol_ = new OnboardingSymbol(OnboardingSymbol::Kind::micCircle, QxColor::textSecondary, 32, card);
    row->addWidget(micSymbol_);
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    QLabel* name = text(QStringLiteral("Microphone"), QxFont::labelStrong, QxColor::textPrimary, card);
    name->setAlignment(Qt::AlignLeft);
    QLabel* role = text(QStringLiteral("Captures your voice and in-room speakers"), QxFont::caption,
                        QxColor::textSecondary, card);
    role->setAlignment(Qt::AlignLeft);
    words->addWidget(name);
    words->addWidget(role);
    // The stretch gives the words all spare width and so pushes the tick or the button to the
    // card's right edge.
    row->addLayout(words, 1);
    micTick_ = new OnboardingSymbol(OnboardingSymbol::Kind::checkCircleFill, QxColor::accent, 20, card);
    micTick_->setObjectName(QStringLiteral("micGranted"));
    row->addWidget(micTick_);
    grantButton_ = new QxButton(QStringLiteral("Grant"), QxButton::Style::secondary, card);
    grantButton_->setObjectName(QStringLiteral("grant"));
    // Runs the same check that moveTo() makes on entering this step, for a microphone plugged in
    // since.
    connect(grantButton_, &QAbstractButton::clicked, this, &SignInView::checkMicrophone);
    row->addWidget(grantButton_);
    card->contentLayout()->addLayout(row);
    auto* cardColumn = new QVBoxLayout();
    cardColumn->setSpacing(16);
    cardColumn->setContentsMargins(8, 0, 8, 0);
    cardColumn->addWidget(card);
    column->addLayout(cardColumn);

    // Linux asks nobody: without an input device there is nothing to grant yet.
    micHint_ = text(QStringLiteral("No microphone was found. Connect one, or check Sound settings, then press Grant."),
                    QxFont::caption, QxColor::textSecondary, page, 360);
    micHint_->setObjectName(QStringLiteral("micHint"));
    column->addWidget(micHint_, 0, Qt::AlignHCenter);
    permissionsContinue_ = new QxButton(QStringLiteral("Continue"), QxButton::Style::primary, page);
    permissionsContinue_->setObjectName(QStringLiteral("permissionsContinue"));
    connect(permissionsContinue_, &QAbstractButton::clicked, this, [this] { moveTo(Step::calendar); });
    column->addWidget(permissionsContinue_, 0, Qt::AlignHCenter);
    return page;
}

// Holds the controls for both the connected and the unconnected state. refresh() shows one set at
// a time, and as hidden widgets take no room in a layout, the visible ones close up and stay
// centred.
QWidget* SignInView::makeCalendarStep() {
    auto* page = new QWidget();
    QVBoxLayout* column = stepColumn(page);
    QVBoxLayout* heading = headingBlock(column);
    heading->addWidget(stepTitle(QStringLiteral("Connect Calendar"), page), 0, Qt::AlignHCenter);
    heading->addWidget(text(QStringLiteral("Quorix uses your calendar to detect meetings, match voices to attendees, and "
                                           "add context to summaries."),
                            QxFont::body, QxColor::textSecondary, page, 360),
                       0, Qt::AlignHCenter);

    connectedRow_ = new QWidget(page);
    auto* connected = new QHBoxLayout(connectedRow_);
    connected->setSpacing(12);
    connected->setContentsMargins(0, 0, 0, 0);
    connected->addWidget(new OnboardingSymbol(OnboardingSymbol::Kind::checkCircleFill, QxColor::accent, 18, connectedRow_));
    connectedEmail_ = text(QString(), QxFont::subheading, QxColor::textPrimary, connectedRow_);
    connectedEmail_->setObjectName(QStringLiteral("connectedEmail"));
    connected->addWidget(connectedEmail_);
    column->addWidget(connectedRow_, 0, Qt::AlignHCenter);

    calendarContinue_ = new QxButton(QStringLiteral("Continue"), QxButton::Style::primary, page);
    calendarContinue_->setObjectName(QStringLiteral("calendarContinue"));
    connect(calendarContinue_, &QAbstractButton::clicked, this, [this] { moveTo(Step::ready); });
    column->addWidget(calendarContinue_, 0, Qt::AlignHCenter);
    connectButton_ = new QxButton(QStringLiteral("Connect Google Calendar"), QxButton::Style::primary, page);
    connectButton_->setObjectName(QStringLiteral("connectCalendar"));
    connect(connectButton_, &QAbstractButton::clicked, this, &SignInView::connectCalendar);
    column->addWidget(connectButton_, 0, Qt::AlignHCenter);
    connecting_ = text(QStringLiteral("Connecting..."), QxFont::caption, QxColor::textSecondary, page);
    connecting_->setObjectName(QStringLiteral("connecting"));
    column->addWidget(connecting_, 0, Qt::AlignHCenter);
    calendarUnavailable_ = text(QStringLiteral("Calendars need the account service, which is not configured."),
                                QxFont::caption, QxColor::textSecondary, page, 360);
    calendarUnavailable_->setObjectName(QStringLiteral("calendarUnavailable"));
    column->addWidget(calendarUnavailable_, 0, Qt::AlignHCenter);
    skipButton_ = new QxButton(QStringLiteral("Skip for now"), QxButton::Style::ghost, page);
    skipButton_->setObjectName(QStringLiteral("skip"));
    skipButton_->setFont(QxTheme::font(QxFont::caption));
    // Leads to the same step as Continue, so the calendar stays optional.
    connect(skipButton_, &QAbstractButton::clicked, this, [this] { moveTo(Step::ready); });
    column->addWidget(skipButton_, 0, Qt::AlignHCenter);
    calendarError_ = text(QString(), QxFont::caption, QxColor::error, page, 400);
    calendarError_->setObjectName(QStringLiteral("calendarError"));
    column->addWidget(calendarError_, 0, Qt::AlignHCenter);
    return page;
}

QWidget* SignInView::makeReadyStep() {
    auto* page = new QWidget();
    QVBoxLayout* column = stepColumn(page);
    column->addWidget(new OnboardingSymbol(OnboardingSymbol::Kind::checkCircle, QxColor::accent, 64, page), 0,
                      Qt::AlignHCenter);
    QVBoxLayout* heading = headingBlock(column);
    heading->addWidget(text(QStringLiteral("You're all set"), QxFont::title, QxColor::textPrimary, page), 0,
                       Qt::AlignHCenter);
    heading->addWidget(text(QStringLiteral("Quorix will run in your tray and record conversations automatically. "
                                           "Pause anytime from its tray icon. If your desktop shows no tray icons, "
                                           "closing the window minimises it and Ctrl+Q quits."),
                            QxFont::body, QxColor::textSecondary, page, 360),
                       0, Qt::AlignHCenter);
    auto* start = new QxButton(QStringLiteral("Start Quorix"), QxButton::Style::primary, page);
    start->setObjectName(QStringLiteral("start"));
    // The view neither closes nor hides itself here; what follows is up to the callback, and
    // without one the button does nothing.
    connect(start, &QAbstractButton::clicked, this, [this] {
        if (onComplete_) onComplete_();
    });
    column->addWidget(start, 0, Qt::AlignHCenter);
    return page;
}

void SignInView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event comes each time the window is shown again. The flag is set before the step is
    // looked at, so a window first shown on a later step does not play the fade afterwards either.
    if (shownOnce_) return;
    shownOnce_ = true;
    if (step_ == Step::signIn) {
        // The hero fades in once.
        QWidget* hero = pages_->widget(0)->findChild<QWidget*>(QStringLiteral("hero"));
        auto* fade = new QGraphicsOpacityEffect(hero);
        hero->setGraphicsEffect(fade);
        // The symbol is the animation's parent, so both end together if the window closes during
        // the fade.
        auto* appear = new QPropertyAnimation(fade, "opacity", hero);
        appear->setDuration(500);
        appear->setStartValue(0.0);
        appear->setEndValue(1.0);
        appear->setEasingCurve(QEasingCurve::OutBack);
        appear->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void SignInView::signIn() {
    // The browser may take longer than the window lives, so the continuation holds a guarded
    // pointer and does nothing once the view is gone. Letting the local task go does not cancel
    // the sign-in.
    QPointer<SignInView> self(this);
    QCoro::Task<> signingIn = account_.signIn();
    signingIn.then([self] {
        // A failed attempt stays on this page, where refresh() shows the error. The step is
        // checked because several presses can leave several tasks ending here, and only one of
        // them should move on.
        if (self && self->account_.isAuthenticated() && self->step_ == Step::signIn) self->moveTo(Step::permissions);
    });
}

void SignInView::connectCalendar() {
    QCoro::Task<> connecting = calendar_.connectGoogle();
    Q_UNUSED(connecting);  // the step follows the calendar's state, not the end of the attempt
    // Called at once so that the button and the "Connecting..." line reflect an attempt that has
    // begun. Success does not turn the page: Continue appears and the user presses it.
    refresh();
}

// Stores the answer in two flags: micGranted_ is the result and micChecked_ says that there is
// one. Without the second, the hint that no microphone was found would show before the first check
// had ended. With no check function both flags keep their values.
void SignInView::checkMicrophone() {
    if (!microphone_) return;
    QPointer<SignInView> self(this);
    QCoro::Task<bool> asking = microphone_();
    asking.then([self](bool granted) {
        if (!self) return;
        self->micGranted_ = granted;
        self->micChecked_ = true;
        self->refresh();
    });
}

void SignInView::moveTo(Step step, bool animated) {
    // Going back is refused, and so is an animated move to the current step, such as a second
    // click on Continue while the pages still slide. A move to the current step without animation
    // passes and just sets the page again.
    if (step <= step_ && !(step == step_ && !animated)) return;
    QWidget* previous = pages_->currentWidget();
    // Set before the check and the refresh, since refresh() reads it for the dots, and a
    // microphone check that answers at once calls refresh() too.
    step_ = step;
    QWidget* next = pages_->widget(static_cast<int>(step));
    if (step == Step::permissions) checkMicrophone();
    refresh();
    // A window not yet on screen, as during construction, has nothing to animate, so the page is
    // simply switched.
    if (!animated || !isVisible()) {
        pages_->setCurrentWidget(next);
        return;
    }
    // The old step leaves to the left as a picture while the new one comes in from the right.
    auto* leaving = new QLabel(pages_);
    // The picture must be taken before the switch, because the stack shows one page at a time and
    // hides the old one.
    leaving->setPixmap(previous->grab());
    leaving->setGeometry(previous->geometry());
    leaving->show();
    pages_->setCurrentWidget(next);
    // Keeps the picture above the new page, which fades in beneath it.
    leaving->raise();

    auto* leavingFade = new QGraphicsOpacityEffect(leaving);
    leaving->setGraphicsEffect(leavingFade);
    auto* enteringFade = new QGraphicsOpacityEffect(next);
    next->setGraphicsEffect(enteringFade);
    auto* group = new QParallelAnimationGroup(this);
    // The resting place is read before the animation moves the page, because both paths are
    // measured from it.
    const QPoint home = next->pos();
    // All four animations share one duration and curve, so movement and fading stay in step. The
    // group owns them, and they are deleted with it.
    const auto animate = [group](QObject* target, const QByteArray& property, const QVariant& from, const QVariant& to) {
        auto* animation = new QPropertyAnimation(target, property, group);
        animation->setDuration(kTransitionMs);
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(animation);
    };
    // With the page at x = 0, the picture goes from 0 to -60 while the new page comes from 60 to
    // 0, both within 300 ms.
    animate(leaving, "pos", home, home - QPoint(kSlideDistance, 0));
    animate(leavingFade, "opacity", 1.0, 0.0);
    animate(next, "pos", home + QPoint(kSlideDistance, 0), home);
    animate(enteringFade, "opacity", 0.0, 1.0);
    QPointer<QWidget> entering(next);
    connect(group, &QAbstractAnimation::finished, this, [leaving, entering, home] {
        leaving->deleteLater();
        if (entering) {
            // Removing the effect also deletes it; left in place, the page would go on being
            // painted through it.
            entering->setGraphicsEffect(nullptr);
            entering->move(home);
        }
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Brings every page up to date, not just the visible one, so a page is already right when it comes
// up. It can be called at any time and any number of times, since it only reads state and sets
// widgets from it.
void SignInView::refresh() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QxTheme::shared()->color(QxColor::background));
    setPalette(palette);
    for (QWidget* line : findChildren<QWidget*>(QStringLiteral("connector"))) {
        QPalette linePalette = line->palette();
        linePalette.setColor(QPalette::Window, QxTheme::shared()->color(QxColor::border));
        line->setPalette(linePalette);
    }
    if (auto* divider = findChild<QWidget*>(QStringLiteral("divider"))) {
        QPalette dividerPalette = divider->palette();
        dividerPalette.setColor(QPalette::Window, QxTheme::shared()->color(QxColor::divider));
        divider->setPalette(dividerPalette);
    }
    // Labels without the property are passed over, such as the picture of a leaving page. This
    // runs before the indicator below, which gives its labels their tokens for the current step.
    for (QLabel* label : findChildren<QLabel*>()) {
        const QVariant token = label->property("qxColor");
        if (token.isValid()) recolor(label, static_cast<QxColor>(token.toInt()));
    }

    // The indicator: earlier steps succeeded, the current one pulses, later ones wait faded.
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        const auto dotStep = static_cast<Step>(i);
        // On the calendar step, for example, Account and Permissions show success and Calendar
        // pulses in the accent colour.
        if (dotStep < step_) {
            dots_[i]->setColorToken(QxColor::success);
            dots_[i]->setPulsing(false);
            recolor(labels_[i], QxColor::textSecondary);
        } else if (dotStep == step_) {
            dots_[i]->setColorToken(QxColor::accent);
            dots_[i]->setPulsing(true);
            recolor(labels_[i], QxColor::textPrimary);
        } else {
            dots_[i]->setColorToken(QxColor::textTertiary);
            dots_[i]->setPulsing(false);
            recolor(labels_[i], QxColor::textSecondary);
        }
    }

    browserWait_->setVisible(account_.isWaitingForBrowser());
    const std::optional<QString> signInError = account_.errorMessage();
    signInError_->setText(shownText(signInError.value_or(QString()), kShownParagraphLength));
    // After setText(), because the height is measured from the new text.
    fitHeight(signInError_);
    signInError_->setVisible(signInError.has_value());
    const std::optional<QString> address = account_.addressToCopy();
    // Setting the same address again would drop the user's selection at each refresh, so the field
    // is touched only when the address differs.
    if (address_->text() != address.value_or(QString())) {
        address_->setText(address.value_or(QString()));
        // Shows the start of a long address instead of its end.
        address_->setCursorPosition(0);
    }
    addressRow_->setVisible(address.has_value());

    micSymbol_->setColorToken(micGranted_ ? QxColor::accent : QxColor::textSecondary);
    micTick_->setVisible(micGranted_);
    grantButton_->setVisible(!micGranted_);
    // Needs a finished check that found nothing; before the first answer only the Grant button
    // shows.
    micHint_->setVisible(micChecked_ && !micGranted_);
    permissionsContinue_->setVisible(micGranted_);

    const std::optional<QString> email = calendar_.connectedEmail();
    connectedRow_->setVisible(email.has_value());
    connectedEmail_->setText(shownLine(email.value_or(QString())));
    // Access, not the address, decides between Continue and the connect controls. With access but
    // no known address, Continue stands without the row above it.
    const bool access = calendar_.hasAccess();
    calendarContinue_->setVisible(access);
    connectButton_->setVisible(!access);
    // Stays visible but disabled while an attempt runs or calendars are unavailable. In the second
    // case the note below says why, and Skip is the way on.
    connectButton_->setEnabled(!calendar_.isConnecting() && calendar_.isAvailable());
    connecting_->setVisible(!access && calendar_.isConnecting());
    calendarUnavailable_->setVisible(!access && !calendar_.isAvailable());
    skipButton_->setVisible(!access);
    const std::optional<QString> calendarError = calendar_.errorMessage();
    calendarError_->setText(shownText(calendarError.value_or(QString()), kShownParagraphLength));
    // Measured again for the same reason as the sign-in error: a longer message needs more lines
    // at the fixed width of 400.
    fitHeight(calendarError_);
    calendarError_->setVisible(calendarError.has_value());
}

}  // namespace quorix

/*
 * Builds the delegate's top-level windows around a supplied view and reports their closing,
 * minimising and quit requests as signals. A key picks the title and sizes through specFor, the
 * constructor applies them, and closeEvent later decides between a real close and a minimise. The
 * window acts on no quit itself: whoever owns it must connect quitRequested.
 */
#include "app/delegate_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

namespace quorix {

// Any key other than "main" and "signin" gets the speaker question's window, so a new window needs
// its own branch before the last return.
WindowSpec DelegateWindow::specFor(const QString& key) {
    if (key == QLatin1String("main")) {
        return {QStringLiteral("Quorix"), QSize(1000, 650), QSize(800, 600)};
    }
    if (key == QLatin1String("signin")) {
        return {QStringLiteral("Welcome to Quorix"), QSize(480, 520), QSize(480, 520)};
    }
    return {QStringLiteral("Who Was Speaking?"), QSize(460, 400), QSize(420, 360)};
}

QColor DelegateWindow::backgroundColor() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: a window colour of 127 gives black, 128 gives white.
    return window.lightness() < 128 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

DelegateWindow::DelegateWindow(const WindowSpec& spec, QWidget* view) : QWidget(nullptr, Qt::Window) {
    setWindowTitle(spec.title);
    setMinimumSize(spec.minimumContentSize);
    resize(spec.contentSize);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, backgroundColor());
    setPalette(colours);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (view != nullptr) {
        // Adding the view to the layout makes this window its parent, so it is deleted with the
        // window. A null view leaves the window empty.
        layout->addWidget(view);
    }
    auto* quit = new QAction(QStringLiteral("Quit Quorix"), this);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setShortcutContext(Qt::WindowShortcut);
    connect(quit, &QAction::triggered, this, &DelegateWindow::quitRequested);
    // The shortcut works only once the action belongs to a widget; its context limits it to when
    // this window is active.
    addAction(quit);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // With 1920x1080 available at the origin, the centre is (959, 539), so a 1000x650 window
        // moves to (459, 214).
        move(area.center() - QPoint(spec.contentSize.width() / 2, spec.contentSize.height() / 2));
    }
}

void DelegateWindow::bringToFront() {
    if (isMinimized()) {
        // Clears just the minimised bit, so a maximised window comes back maximised.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    activateWindow();
}

void DelegateWindow::closeEvent(QCloseEvent* event) {
    if (minimisesOnClose_) {
        event->ignore();
        showMinimized();
        emit minimisedInsteadOfClosing();
        return;
    }
    // Emitted before the event is accepted, while the window is still whole. A close that turned
    // into a minimise does not get here.
    emit willClose(this);
    event->accept();
}

}  // namespace quorix

#pragma once

#include "shell/qx_theme.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace quorix::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; returns whether it held.
// Objects handed to deleteLater() are deleted on the way, as a running event loop would.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets running animations move on for `ms` milliseconds.
inline void runEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Forces an appearance for one test and follows the (light, offscreen) palette again afterwards.
class AppearanceScope {
public:
    explicit AppearanceScope(QxAppearance appearance) { QxTheme::shared()->setAppearanceOverride(appearance); }
    ~AppearanceScope() { QxTheme::shared()->setAppearanceOverride(std::nullopt); }
    AppearanceScope(const AppearanceScope&) = delete;
    AppearanceScope& operator=(const AppearanceScope&) = delete;
};

// A page-coloured window holding one component at (10, 10), so a grab shows the component as it
// is composed over the page background.
class ComponentHost : public QWidget {
public:
    explicit ComponentHost(QSize size = QSize(320, 120)) {
        resize(size);
    }

    template <typename T>
    T* place(T* widget, QSize size = QSize()) {
        widget->setParent(this);
        widget->move(10, 10);
        widget->resize(size.isValid() ? size : widget->sizeHint());
        widget->show();
        return widget;
    }

    QImage capture() { return grab().toImage().convertToFormat(QImage::Format_ARGB32); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The colour `top` at `opacity` laid over an opaque `bottom`.
inline QColor over(const QColor& top, double opacity, const QColor& bottom) {
    const double a = top.alphaF() * opacity;
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

inline ::testing::AssertionResult colourNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (near) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour " << actual.name().toStdString() << " is not near "
                                         << expected.name().toStdString();
}

inline QColor token(QxColor colour) {
    return QxTheme::shared()->color(colour);
}

// PATH holds only a private folder of stub programs while it lives; each stub appends
// "run:" and its arguments (one line per start) to "<name>.log" beside it.
class StubPrograms {
public:
    StubPrograms() : saved_(qgetenv("PATH")) { qputenv("PATH", dir_.path().toLocal8Bit()); }
    ~StubPrograms() { qputenv("PATH", saved_); }
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    void add(const QString& name) {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\necho \"run:$*\" >> '%1'\n").arg(logPath(name)).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString logPath(const QString& name) const { return dir_.filePath(name + QStringLiteral(".log")); }
    // The lines the stub logged so far.
    QStringList starts(const QString& name) const {
        QFile file(logPath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

}  // namespace quorix::test

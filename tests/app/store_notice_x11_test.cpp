// The notice that an unreadable store was set aside, on a real X server: the launch opens the main
// window and the notice is what the user sees on the screen, over that window, until answered.
#include "app/app_delegate.h"
#include "app/quorix_app.h"
#include "core/app_settings.h"
#include "gui_application.h"
#include "harness_environment.h"
#include "support/components.h"
#include "support/event_loop.h"
#include "x11_session.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using test::outsideHarness;

// The share of the widget's own pixels that the screen shows where it stands.
double shareOnScreen(QWidget* widget) {
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    if (screen.size() != own.size() || own.isNull()) return 0;
    qint64 same = 0;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) same += own.pixel(x, y) == screen.pixel(x, y);
    }
    return double(same) / (qint64(own.width()) * own.height());
}

// Top-level message boxes showing `text`.
QMessageBox* shownNotice(const QString& text) {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible() && box->text() == text) return box;
    }
    return nullptr;
}

TEST(StoreNoticeOnX11, TheSetAsideNoticeIsSeenOverTheMainWindowUntilAnswered) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_DISPLAY");
    // A private X server: windows of tests running beside this one never stand over ours.
    test::X11TraySession session;
    ASSERT_TRUE(session.isReady()) << "Xvfb or trayer did not start";
    qputenv("DISPLAY", session.display().toUtf8());
    test::ensureGuiApplication("xcb");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath("data");
    qputenv("QUORIX_DATA_DIR", data.toUtf8());
    qputenv("QUORIX_STATE_DIR", dir.filePath("state").toUtf8());
    AppSettings::useStoreFile(dir.filePath("settings.ini"));
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile store(data + "/Quorix.store");
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write(QByteArray(8192, '\x5a'));
    }

    ServiceBindings bindings;
    bindings.makeMainView = [] { return new QLabel(QStringLiteral("Today")); };
    {
        QuorixApp app(outsideHarness(), bindings);
        ASSERT_TRUE(app.storeNotice().has_value()) << "the unreadable store was not set aside";
        const QString text = *app.storeNotice();
        AppDelegate& delegate = app.appDelegate();
        // The launch: no account service, so the services start and the main window opens.
        delegate.applicationDidFinishLaunching(outsideHarness());
        QWidget* main = delegate.window(QString::fromLatin1(AppDelegate::kMainWindow));
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

        QMessageBox* notice = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (notice = shownNotice(text)) != nullptr; }, 10'000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
        EXPECT_TRUE(test::waitUntil([&] { return shareOnScreen(notice) > 0.95; }, 10'000))
            << "the notice is covered: " << shareOnScreen(notice) << " of it shows on the screen";
        EXPECT_EQ(notice->windowModality(), Qt::WindowModal);
        EXPECT_EQ(notice->parentWidget(), main) << "a sheet of the main window";
        EXPECT_EQ(notice->textFormat(), Qt::PlainText);
        EXPECT_TRUE(session.screenshot(dir.filePath("notice.png")));

        // Brought to the front again, the main window keeps its notice on top.
        delegate.openMainApp();
        EXPECT_TRUE(test::waitUntil([&] { return shareOnScreen(notice) > 0.95; }, 10'000));

        // Answered, it is gone and does not come back.
        QTest::mouseClick(notice->button(QMessageBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return shownNotice(text) == nullptr; }));
        delegate.openMainApp();
        EXPECT_EQ(shownNotice(text), nullptr);
    }
    AppSettings::useStoreFile({});
    qunsetenv("QUORIX_DATA_DIR");
    qunsetenv("QUORIX_STATE_DIR");
}

}  // namespace
}  // namespace quorix

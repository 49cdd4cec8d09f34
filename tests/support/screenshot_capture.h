#pragma once

#include "shell/qx_theme.h"
#include "support/event_loop.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace quorix::test {

// Draws `widget` in the light and then the dark appearance (the theme's override and the
// application palette, as the application sets them for the desktop's scheme), saves each as
// <folder>/<name>_light.png and <folder>/<name>_dark.png, and checks that the pixel `probe` picks
// in each image shows that appearance's background. The override is cleared afterwards.
inline void captureLightAndDark(QWidget& widget, const QString& folder, const QString& name,
                                const std::function<QPoint(const QImage&)>& probe) {
    QDir().mkpath(folder);
    for (const auto& [look, appearance] : {std::pair{"light", QxAppearance::light}, std::pair{"dark", QxAppearance::dark}}) {
        QxTheme::shared()->setAppearanceOverride(appearance);
        QApplication::setPalette(QxTheme::palette(appearance));
        waitUntil([] { return false; }, 200);
        const QImage image = widget.grab().toImage();
        const QString path = folder + QStringLiteral("/%1_%2.png").arg(name, QLatin1String(look));
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        EXPECT_EQ(image.pixelColor(probe(image)).rgb(), QxTheme::shared()->color(QxColor::background).rgb())
            << "the view draws this appearance's background";
    }
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
}

}  // namespace quorix::test

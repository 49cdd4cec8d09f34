/*
 * Fills the host with the current theme's background colour, beneath the component placed on it.
 */
#include "shell_test_support.h"

#include <QPainter>

namespace quorix::test {

void ComponentHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::background));
}

}  // namespace quorix::test

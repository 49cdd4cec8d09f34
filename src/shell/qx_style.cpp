/*
 * Wraps the Fusion style and changes two answers: the icons of message boxes and whether dialog
 * buttons carry icons. An icon request is first looked up in a small table of symbols and colour
 * tokens; a match is drawn from the kit's symbols, and everything else goes to the wrapped style.
 */
#include "shell/qx_style.h"

#include "shell/qx_icons.h"
#include "shell/qx_theme.h"

#include <QIcon>
#include <QStyleFactory>

#include <optional>

namespace quorix {
namespace {

struct MessageSymbol {
    const char* name;
    QxColor color;
};

std::optional<MessageSymbol> messageSymbol(QStyle::StandardPixmap icon) {
    switch (icon) {
    case QStyle::SP_MessageBoxInformation: return MessageSymbol{"info.circle", QxColor::accent};
    case QStyle::SP_MessageBoxQuestion: return MessageSymbol{"questionmark.circle", QxColor::accent};
    case QStyle::SP_MessageBoxWarning: return MessageSymbol{"exclamationmark.triangle.fill", QxColor::warning};
    case QStyle::SP_MessageBoxCritical: return MessageSymbol{"xmark.octagon.fill", QxColor::error};
    // An empty result tells standardIcon() to fall back to the base style.
    default: return std::nullopt;
    }
}

}  // namespace

QxStyle::QxStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon QxStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const {
    const auto symbol = messageSymbol(standardIcon);
    if (!symbol) {
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    }
    const int size = pixelMetric(PM_MessageBoxIconSize, option, widget);
    const QColor colour = QxTheme::shared()->color(symbol->color);
    QIcon icon;
    // Pixmaps at ratios 1 and 2 let the icon serve ordinary and high-density screens without
    // enlarging the small one.
    for (const qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(QxIcons::pixmap(QString::fromLatin1(symbol->name), colour, size, ratio));
    }
    return icon;
}

int QxStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace quorix

#pragma once

#include <QProxyStyle>

namespace quorix {

// The application's widget style: Fusion, which draws every standard widget (scroll bars, message
// boxes, menus) from the application palette, so they take the palette the theme keeps for the
// appearance whatever the desktop's own style; and the message-box icons are the kit's symbols in
// the token colours (information and question in the accent, warning in the warning colour,
// critical in the error colour), the same on every desktop whichever icon theme it has, or none.
// Dialog buttons carry no icons, as the kit's buttons do not.
class QxStyle final : public QProxyStyle {
    Q_OBJECT
public:
    QxStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace quorix

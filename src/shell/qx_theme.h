#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>

#include <optional>

namespace quorix {

// Whether the desktop draws light or dark. Every adaptive colour has one value for each.
enum class QxAppearance { light, dark };

// The colour tokens. The first twelve follow the appearance; `separator` is the same colour as
// `border`; the last seven look the same in both appearances.
enum class QxColor {
    background,
    surface,
    surfaceMuted,
    surfaceSunken,
    surfaceRaised,
    textPrimary,
    textSecondary,
    textTertiary,
    borderStrong,
    border,
    divider,
    hover,
    separator,
    accent,
    link,
    confirmed,
    success,
    error,
    warning,
    recording,
};

// The type scale. Sizes are pixel sizes of the system font; `display` is the same font as
// `title` and `headline` the same as `subheading`.
enum class QxFont {
    title,
    heading,
    subheading,
    body,
    label,
    labelStrong,
    caption,
    mono,
    display,
    headline,
};

// The process-wide design tokens. Colours are resolved for the current appearance, which follows
// the application palette (a dark window colour means the desktop is dark) unless a test or the
// user forced one. When the appearance changes, appearanceChanged() is emitted once and every
// Qx widget repaints with the new values.
class QxTheme final : public QObject {
    Q_OBJECT
public:
    static QxTheme* shared();

    QxAppearance appearance() const { return appearance_; }
    // Forces an appearance (tests, a user preference); nullopt follows the desktop again.
    void setAppearanceOverride(std::optional<QxAppearance> appearance);

    // The token's colour for the current appearance.
    QColor color(QxColor token) const;
    // The token's colour for the given appearance.
    static QColor color(QxColor token, QxAppearance appearance);
    // The appearance a palette stands for: dark when its window colour is dark.
    static QxAppearance appearanceForPalette(const QPalette& palette);

    static QFont font(QxFont token);

    // Duration of pressed, hover and tab-selection transitions.
    static constexpr int fastMs = 150;
    // Duration of pages' own animated changes.
    static constexpr int standardMs = 200;
    // The ease-in-out curve both timings use.
    static QEasingCurve easeInOut();
    // The ease-out curve of the status line's speech indicator.
    static QEasingCurve easeOut();

signals:
    void appearanceChanged(quorix::QxAppearance appearance);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QxTheme();
    void resolve();

    std::optional<QxAppearance> override_;
    QxAppearance appearance_ = QxAppearance::light;
};

// A colour with its alpha multiplied by `opacity` (a token drawn at a fraction of its strength).
QColor qxWithOpacity(const QColor& color, double opacity);
// The straight mix of two colours, t = 0 giving `from` and t = 1 giving `to`.
QColor qxMix(const QColor& from, const QColor& to, double t);

}  // namespace quorix

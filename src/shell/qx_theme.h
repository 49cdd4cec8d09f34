#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QPalette>

class QDBusConnection;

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

// The process-wide design tokens. Colours are resolved for the current appearance: a forced one
// (tests, a user preference) first, then the desktop's stated light or dark preference once the
// application follows it, then the desktop palette (a dark window colour means dark). When the
// appearance changes, appearanceChanged() is emitted once and every Qx widget repaints.
//
// Once the application follows the desktop, the theme also gives the application a palette made
// of the tokens, so standard widgets (scroll bars, menus, tool tips, combo boxes) match.
class QxTheme final : public QObject {
    Q_OBJECT
public:
    static QxTheme* shared();

    QxAppearance appearance() const { return appearance_; }
    // Forces an appearance (tests, a user preference); nullopt follows the desktop again.
    void setAppearanceOverride(std::optional<QxAppearance> appearance);
    // The desktop's own preference; nullopt when it states none and the palette decides.
    void setDesktopPreference(std::optional<QxAppearance> appearance);
    // Starts following the desktop's colour-scheme setting on the session bus, styling the
    // application palette from the tokens and drawing standard widgets with QxStyle (the
    // application calls this once at start-up; without a desktop portal the desktop palette keeps
    // deciding).
    void followDesktopColorScheme();
    // The same, on a given bus (tests use a private one).
    void followDesktopColorScheme(const QDBusConnection& bus);

    // The standard widgets' palette made of the tokens of an appearance.
    static QPalette palette(QxAppearance appearance);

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
    void applyApplicationPalette();

    std::optional<QxAppearance> override_;
    std::optional<QxAppearance> desktop_;
    bool followingDesktop_ = false;
    // The appearance of the desktop's own palette, remembered before ours replaced it.
    std::optional<QxAppearance> desktopPalette_;
    bool applyingPalette_ = false;
    QxAppearance appearance_ = QxAppearance::light;
};

// A colour with its alpha multiplied by `opacity` (a token drawn at a fraction of its strength).
QColor qxWithOpacity(const QColor& color, double opacity);
// The straight mix of two colours, t = 0 giving `from` and t = 1 giving `to`.
QColor qxMix(const QColor& from, const QColor& to, double t);

}  // namespace quorix

/*
 * Supplies the application's colours, fonts and curves, and decides whether the colours are light
 * or dark. The override, the desktop preference and outside palette changes all lead to resolve(),
 * which picks by priority and, only on a change, updates the application palette and then signals.
 * Colour lookups are computed from two token tables for the resolved appearance. Once the desktop
 * is followed, the theme writes the application palette as well as reading it, so a flag marks its
 * own writes and the appearance of the desktop's palette is remembered separately.
 */
#include "shell/qx_theme.h"

#include "shell/desktop_color_scheme.h"
#include "shell/qx_style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace quorix {
namespace {

// Grey levels from 0 (black) to 1 (white), used for red, green and blue alike.
struct AdaptiveLevels {
    double dark;
    double light;
};

std::optional<AdaptiveLevels> adaptiveLevels(QxColor token) {
    switch (token) {
    case QxColor::background: return AdaptiveLevels{0.0, 1.0};
    case QxColor::surface: return AdaptiveLevels{0.067, 0.98};
    case QxColor::surfaceMuted: return AdaptiveLevels{0.102, 0.96};
    case QxColor::surfaceSunken: return AdaptiveLevels{0.039, 0.98};
    case QxColor::surfaceRaised: return AdaptiveLevels{0.067, 1.0};
    case QxColor::textPrimary: return AdaptiveLevels{0.929, 0.09};
    case QxColor::textSecondary: return AdaptiveLevels{0.533, 0.4};
    case QxColor::textTertiary: return AdaptiveLevels{0.4, 0.6};
    case QxColor::borderStrong: return AdaptiveLevels{0.267, 0.8};
    case QxColor::border: return AdaptiveLevels{0.2, 0.918};
    case QxColor::divider: return AdaptiveLevels{0.145, 0.941};
    case QxColor::hover: return AdaptiveLevels{0.333, 0.8};
    // Reusing the border entry keeps the two tokens equal when its levels are edited.
    case QxColor::separator: return adaptiveLevels(QxColor::border);
    default: return std::nullopt;
    }
}

QColor fixedColor(QxColor token) {
    switch (token) {
    case QxColor::accent: return QColor::fromRgbF(0.0f, 0.439f, 0.953f);
    case QxColor::link: return QColor::fromRgbF(0.0f, 0.439f, 0.953f);
    case QxColor::confirmed: return QColor::fromRgbF(0.0f, 0.439f, 0.953f);
    case QxColor::success: return QColor::fromRgbF(0.314f, 0.89f, 0.761f);
    case QxColor::error: return QColor::fromRgbF(0.933f, 0.0f, 0.0f);
    case QxColor::warning: return QColor::fromRgbF(0.961f, 0.651f, 0.137f);
    case QxColor::recording: return QColor::fromRgbF(0.933f, 0.0f, 0.0f);
    // color() asks the adaptive table first, so magenta shows only for a token that neither table
    // lists.
    default: return QColor(Qt::magenta);
    }
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

QxTheme* QxTheme::shared() {
    // Created on the first call and never deleted. The constructor installs its palette filter
    // only if the application object already exists, so the first call belongs after that.
    static QxTheme* theme = new QxTheme();
    return theme;
}

QxTheme::QxTheme() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    resolve();
}

void QxTheme::setAppearanceOverride(std::optional<QxAppearance> appearance) {
    override_ = appearance;
    resolve();
}

void QxTheme::setDesktopPreference(std::optional<QxAppearance> appearance) {
    desktop_ = appearance;
    resolve();
}

void QxTheme::followDesktopColorScheme() {
    followDesktopColorScheme(QDBusConnection::sessionBus());
}

void QxTheme::followDesktopColorScheme(const QDBusConnection& bus) {
    if (followingDesktop_) {
        return;
    }
    // Must be set before applyApplicationPalette() is reached, which does nothing while this is
    // false.
    followingDesktop_ = true;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // Read while the palette is still the desktop's; once the tokens are applied, the
        // application palette only reflects the theme itself.
        desktopPalette_ = appearanceForPalette(QGuiApplication::palette());
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // A style change may reset the palette: that is not the desktop speaking.
        applyingPalette_ = true;
        QApplication::setStyle(new QxStyle());
        applyingPalette_ = false;
    }
    auto* scheme = new DesktopColorScheme(bus, this);
    // Connected before start(), so that a preference announced during start() is not missed.
    connect(scheme, &DesktopColorScheme::preferenceChanged, this,
            [this, scheme] { setDesktopPreference(scheme->preference()); });
    scheme->start();
    // resolve() applies the palette only when the appearance changes; this call covers an
    // appearance that stays as it was.
    applyApplicationPalette();
}

QPalette QxTheme::palette(QxAppearance appearance) {
    const auto token = [appearance](QxColor colour) { return color(colour, appearance); };
    QPalette result;
    // Writes the Active and Inactive groups only, so the Disabled values set in the loop survive.
    const auto both = [&result](QPalette::ColorRole role, const QColor& colour) {
        result.setColor(QPalette::Active, role, colour);
        result.setColor(QPalette::Inactive, role, colour);
    };
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        result.setColor(group, QPalette::Window, token(QxColor::background));
        result.setColor(group, QPalette::Base, token(QxColor::background));
        result.setColor(group, QPalette::AlternateBase, token(QxColor::surface));
        result.setColor(group, QPalette::Button, token(QxColor::surface));
        result.setColor(group, QPalette::ToolTipBase, token(QxColor::surfaceRaised));
        result.setColor(group, QPalette::Light, token(QxColor::surfaceRaised));
        result.setColor(group, QPalette::Midlight, token(QxColor::divider));
        result.setColor(group, QPalette::Mid, token(QxColor::border));
        result.setColor(group, QPalette::Dark, token(QxColor::hover));
        result.setColor(group, QPalette::Shadow, token(QxColor::borderStrong));
        result.setColor(group, QPalette::Highlight, token(QxColor::accent));
        result.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        result.setColor(group, QPalette::Link, token(QxColor::link));
        result.setColor(group, QPalette::LinkVisited, token(QxColor::link));
        result.setColor(group, QPalette::PlaceholderText, token(QxColor::textTertiary));
        result.setColor(group, QPalette::WindowText, token(QxColor::textTertiary));
        result.setColor(group, QPalette::Text, token(QxColor::textTertiary));
        result.setColor(group, QPalette::ButtonText, token(QxColor::textTertiary));
        result.setColor(group, QPalette::ToolTipText, token(QxColor::textPrimary));
        result.setColor(group, QPalette::BrightText, token(QxColor::background));
    }
    // Enabled text is the primary text; disabled text keeps the tertiary colour set above.
    both(QPalette::WindowText, token(QxColor::textPrimary));
    both(QPalette::Text, token(QxColor::textPrimary));
    both(QPalette::ButtonText, token(QxColor::textPrimary));
    return result;
}

void QxTheme::applyApplicationPalette() {
    if (!followingDesktop_ || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // Palette events that arrive during the call are the theme's own. The flag makes eventFilter()
    // ignore them; otherwise the theme would take its own palette for the desktop's.
    applyingPalette_ = true;
    QGuiApplication::setPalette(palette(appearance_));
    applyingPalette_ = false;
    // Qt hands a new application palette to the open windows only from a running event loop, and
    // even there a window may keep the previous one; a window that keeps it hands it on to every
    // widget made in it later (a page's scroll bars, a message box over it). Each open window
    // takes the new palette now, and passes it down to its widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QEvent changed(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(window, &changed);
        }
    }
}

QColor QxTheme::color(QxColor token) const {
    return color(token, appearance_);
}

QColor QxTheme::color(QxColor token, QxAppearance appearance) {
    // An adaptive token becomes an opaque grey: surface in the dark appearance is 0.067 in each
    // channel, about 17 of 255.
    if (const auto levels = adaptiveLevels(token)) {
        const double level = appearance == QxAppearance::dark ? levels->dark : levels->light;
        const auto component = static_cast<float>(level);
        return QColor::fromRgbF(component, component, component, 1.0f);
    }
    return fixedColor(token);
}

QxAppearance QxTheme::appearanceForPalette(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    // Exactly 0.5 counts as light. The theme's own window colour is 0.0 or 1.0, so its palettes
    // read back as the appearance they were made for.
    return window.lightnessF() < 0.5 ? QxAppearance::dark : QxAppearance::light;
}

QFont QxTheme::font(QxFont token) {
    switch (token) {
    case QxFont::title:
    case QxFont::display: return systemFont(24, QFont::DemiBold);
    case QxFont::heading: return systemFont(20, QFont::DemiBold);
    case QxFont::subheading:
    case QxFont::headline: return systemFont(16, QFont::DemiBold);
    case QxFont::body: return systemFont(14, QFont::Normal);
    case QxFont::label: return systemFont(13, QFont::Medium);
    case QxFont::labelStrong: return systemFont(13, QFont::DemiBold);
    case QxFont::caption: return systemFont(12, QFont::Normal);
    case QxFont::mono: {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(12);
        font.setWeight(QFont::Normal);
        return font;
    }
    }
    // Reached only by a value outside the enumerators, since each of them has a case above.
    return systemFont(14, QFont::Normal);
}

QEasingCurve QxTheme::easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first two points are the control points and the last is the end of the curve; together
    // they make it slow at both ends.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QEasingCurve QxTheme::easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first control point lies on the start, so the curve sets off at speed and slows only
    // towards its end.
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

bool QxTheme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange &&
        !applyingPalette_) {
        if (followingDesktop_) {
            // Someone else set a palette: it speaks for the desktop now, and ours goes back on top.
            desktopPalette_ = appearanceForPalette(QGuiApplication::palette());
            resolve();
            // resolve() has already applied the tokens if the appearance changed; this call puts
            // them back when it did not.
            applyApplicationPalette();
        } else {
            resolve();
        }
    }
    return QObject::eventFilter(watched, event);
}

void QxTheme::resolve() {
    QxAppearance next = QxAppearance::light;
    if (override_) {
        next = *override_;
    } else if (desktop_) {
        next = *desktop_;
    } else if (desktopPalette_) {
        // Comes before the live palette, which is the theme's own once the desktop is followed.
        // With a light desktop palette and a dark override just cleared, the live palette would
        // still say dark, while the remembered value says light.
        next = *desktopPalette_;
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        next = appearanceForPalette(QGuiApplication::palette());
    }
    if (next == appearance_) {
        return;
    }
    // Stored before the two calls below: the palette is built from appearance_, and slots that ask
    // color() must get the new colours.
    appearance_ = next;
    applyApplicationPalette();
    emit appearanceChanged(appearance_);
}

QColor qxWithOpacity(const QColor& color, double opacity) {
    QColor result = color;
    // Scales the existing alpha instead of replacing it: alpha 0.5 at opacity 0.3 gives 0.15. The
    // clamp keeps the product in range when the opacity is negative or above 1.
    result.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return result;
}

QColor qxMix(const QColor& from, const QColor& to, double t) {
    // A t outside 0 to 1 is held to the nearer end. A channel going from 0.2 to 0.8 at t = 0.25
    // gives 0.35, and alpha is mixed the same way.
    const double u = std::clamp(t, 0.0, 1.0);
    const auto lerp = [u](float a, float b) { return static_cast<float>(a + (b - a) * u); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

}  // namespace quorix

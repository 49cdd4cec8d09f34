#pragma once

#include "shell/qx_theme.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusVariant;

namespace quorix {

// Follows the desktop's light or dark preference as the XDG desktop portal publishes it (the
// setting "color-scheme" of "org.freedesktop.appearance": 1 prefers dark, 2 prefers light, 0 or
// anything else states no preference). Without a portal there is no preference, and the theme
// keeps following the palette.
class DesktopColorScheme final : public QObject {
    Q_OBJECT
public:
    explicit DesktopColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);

    // Asks the portal once and follows its change notices from then on.
    void start();

    std::optional<QxAppearance> preference() const { return preference_; }

    // The appearance a "color-scheme" value asks for; the value may arrive wrapped in variants.
    static std::optional<QxAppearance> appearanceForSchemeValue(const QVariant& value);

signals:
    void preferenceChanged();

private slots:
    void onSettingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    void setPreference(std::optional<QxAppearance> preference);

    QDBusConnection bus_;
    std::optional<QxAppearance> preference_;
};

}  // namespace quorix

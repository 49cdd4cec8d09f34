/*
 * Reads the desktop's colour scheme over D-Bus and keeps it as an optional appearance. start()
 * subscribes to change notices and then sends one asynchronous read; both answers pass through
 * appearanceForSchemeValue() into setPreference(), which emits only on a real change. Without a
 * bus connection, or when the read fails, the preference stays as it was, which is empty at the
 * start.
 */
#include "shell/desktop_color_scheme.h"

#include "core/app_log.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quorix {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

}  // namespace

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

void DesktopColorScheme::start() {
    if (!bus_.isConnected()) {
        return;
    }
    // QtDBus matches the slot's signature by type name, so the argument type must be known to
    // the meta-type system before the connect; otherwise the connect fails and no change arrives.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the read, so a change made while the read is under way is not
    // missed. If it fails, the read still goes ahead and gives the value of the moment.
    if (!bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QString, QString, QDBusVariant)))) {
        qCWarning(AppLog::app()).noquote() << "Cannot follow the desktop's colour scheme:"
                                           << bus_.lastError().message();
    }
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kAppearanceNamespace << kColorSchemeKey;
    // The asynchronous call keeps start() from blocking on a slow portal. The watcher is a child
    // of this object, so no reply is handled after its destruction.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        if (reply.isError()) {
            qCDebug(AppLog::app()) << "No desktop colour scheme from the portal:" << reply.error().name();
            return;
        }
        setPreference(appearanceForSchemeValue(reply.value()));
    });
}

std::optional<QxAppearance> DesktopColorScheme::appearanceForSchemeValue(const QVariant& value) {
    QVariant inner = value;
    // The portal wraps the value in one or two variants depending on its version.
    for (int depth = 0; depth < 3 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    bool isNumber = false;
    const uint scheme = inner.toUInt(&isNumber);
    if (!isNumber) {
        return std::nullopt;
    }
    switch (scheme) {
    case 1: return QxAppearance::dark;
    case 2: return QxAppearance::light;
    default: return std::nullopt;
    }
}

void DesktopColorScheme::onSettingChanged(const QString& settingsNamespace, const QString& key,
                                          const QDBusVariant& value) {
    // The portal sends this signal for its other settings too, so both the namespace and the key
    // must match.
    if (settingsNamespace != kAppearanceNamespace || key != kColorSchemeKey) {
        return;
    }
    setPreference(appearanceForSchemeValue(value.variant()));
}

// An empty preference is a value like the others here: going from dark to a scheme of 0 clears the
// preference and emits the signal.
void DesktopColorScheme::setPreference(std::optional<QxAppearance> preference) {
    if (preference == preference_) {
        return;
    }
    preference_ = preference;
    emit preferenceChanged();
}

}  // namespace quorix

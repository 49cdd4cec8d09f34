// The application's side of the colour-scheme test, in a process of its own: it follows the
// portal on the bus whose address it is given and prints each preference ("dark", "light",
// "none") on a line. It starts as fresh as the application does: nothing in it uses a D-Bus type
// before DesktopColorScheme::start(), so a type the class forgets to register shows here.
#include "shell/desktop_color_scheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaType>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: color_scheme_probe <bus address>\n");
        return 2;
    }
    if (QMetaType::fromName("QDBusVariant").isValid()) {
        std::printf("QDBusVariant already registered: this probe cannot show a missing registration\n");
        return 3;
    }
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("probe"));
    quorix::DesktopColorScheme scheme(bus);
    QObject::connect(&scheme, &quorix::DesktopColorScheme::preferenceChanged, [&scheme] {
        const auto preference = scheme.preference();
        std::printf("%s\n", !preference ? "none" : *preference == quorix::QxAppearance::dark ? "dark" : "light");
        std::fflush(stdout);
    });
    scheme.start();
    return QCoreApplication::exec();
}

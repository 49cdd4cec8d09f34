/*
 * Starts a small application that shows the design kit's gallery in one window, with the
 * appearance taken from the desktop unless an option forces it.
 */
#include "shell/gallery/qx_gallery.h"
#include "shell/qx_theme.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorix design kit"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows every component of the Quorix design kit."));
    parser.addHelpOption();
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Start in the dark appearance."));
    const QCommandLineOption light(QStringLiteral("light"), QStringLiteral("Start in the light appearance."));
    parser.addOption(dark);
    parser.addOption(light);
    // This ends the process itself after printing the help or on an unknown option, so the code
    // below runs only with valid arguments.
    parser.process(app);
    quorix::QxTheme::shared()->followDesktopColorScheme();
    // When both options are given, dark wins.
    if (parser.isSet(dark)) {
        quorix::QxTheme::shared()->setAppearanceOverride(quorix::QxAppearance::dark);
    } else if (parser.isSet(light)) {
        quorix::QxTheme::shared()->setAppearanceOverride(quorix::QxAppearance::light);
    }

    quorix::QxGallery gallery;
    gallery.show();
    return QApplication::exec();
}

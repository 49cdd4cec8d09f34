// Searching a contacts folder of eight cards whose pictures are large, three times over, as the
// tag sheet and the People page do while the user types. Prints how long each search took on the
// service's worker and how many of its rows carry a picture, then the peak resident memory.
//   huge:  20,000×20,000 flat RGB PNGs of about 1.2 MB (400 million pixels each)
//   large: 4,000×4,000 flat RGB PNGs (16 million pixels each, a large phone photo)
//   svg:   SVG drawings of about 1.5 MB that declare 64×64 pixels (25,000 translucent circles
//          filled with a gradient each)
// The eight pictures differ in bytes after the image's end, so none is the same file as another.
//
//   build/bench/contacts/contact_picture_bench huge|large|svg [searches]
#include "core/app_settings.h"
#include "platform/contacts/contacts_service.h"

#include "process_measures.h"
#include "support/flat_png.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

// A drawing that declares 64×64 pixels and takes long to draw at that size.
QByteArray costlyDrawing() {
    QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">)"
                     R"(<defs><radialGradient id="g"><stop offset="0" stop-color="#fa0"/>)"
                     R"(<stop offset="1" stop-color="#05f"/></radialGradient></defs>)";
    for (int i = 0; i < 25000; ++i) {
        svg += "<circle cx=\"" + QByteArray::number(i % 64) + "\" cy=\"" + QByteArray::number(i / 64 % 64) +
               "\" r=\"40\" fill=\"url(#g)\" opacity=\"0.3\"/>";
    }
    return svg + "</svg>";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorix;
    QCoreApplication app(argc, argv);
    const char* kind = argc > 1 ? argv[1] : "huge";
    const bool svg = std::strcmp(kind, "svg") == 0;
    const bool huge = !svg && std::strcmp(kind, "large") != 0;
    const int searches = argc > 2 ? std::atoi(argv[2]) : 3;
    constexpr int kCards = 8;

    QTemporaryDir folder;
    AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
    const QString contacts = folder.filePath(QStringLiteral("contacts"));
    QDir().mkpath(contacts);
    const int side = svg ? 64 : huge ? 20000 : 4000;
    const QByteArray picture = svg ? costlyDrawing() : test::flatPng({side, side}, QColor(70, 120, 180));
    std::printf("%d cards, each with a %d×%d %s of %.2f MB\n", kCards, side, side, svg ? "SVG" : "PNG",
                double(picture.size()) / 1e6);
    for (int i = 0; i < kCards; ++i) {
        QFile file(QDir(contacts).filePath(QStringLiteral("%1.vcf").arg(i)));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the contacts");
        file.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-" + QByteArray::number(i) + "\r\nFN:Alice Family" +
                   QByteArray::number(i) + "\r\nN:Family" + QByteArray::number(i) + ";Alice;;;\r\nPHOTO;ENCODING=b;TYPE=" +
                   (svg ? "SVG:" : "PNG:") +
                   (picture + (svg ? "<!-- card " : "card ") + QByteArray::number(i) + (svg ? " -->" : "")).toBase64() + "\r\nEND:VCARD\r\n");
    }
    AppSettings::setValue(SettingsKeys::contactsFolder, contacts);
    AppSettings::setValue(SettingsKeys::contactsAccessGranted, true);

    ContactsService service(ContactsEnvironment{{}, {}, contacts});
    bench::resetPeak();
    for (int search = 1; search <= searches; ++search) {
        QElapsedTimer wall;
        wall.start();
        QFuture<std::vector<ContactMatch>> searching = service.search(QStringLiteral("Alice"));
        searching.waitForFinished();
        int pictured = 0;
        for (const ContactMatch& match : searching.result()) pictured += match.thumbnailData ? 1 : 0;
        std::printf("search %d: %7.0f ms, %zu rows, %d with a picture\n", search, double(wall.elapsed()),
                    searching.result().size(), pictured);
        std::fflush(stdout);
    }
    std::printf("peak resident during the searches: %.0f MB\n", double(bench::statusKb("VmHWM")) / 1024.0);
    return 0;
}

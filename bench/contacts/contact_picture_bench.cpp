// Searching a contacts folder of eight cards whose pictures are large, three times over, as the
// tag sheet and the People page do while the user types. Prints how long each search took on the
// service's worker and how many of its rows carry a picture, then the peak resident memory.
//   huge:  20,000×20,000 flat RGB PNGs of about 1.2 MB (400 million pixels each)
//   large: 4,000×4,000 flat RGB PNGs (16 million pixels each, a large phone photo)
// The eight pictures differ in bytes after the image's end, so none is the same file as another.
//
//   build/bench/contacts/contact_picture_bench huge|large [searches]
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

int main(int argc, char** argv) {
    using namespace quorix;
    QCoreApplication app(argc, argv);
    const bool huge = argc < 2 || std::strcmp(argv[1], "large") != 0;
    const int searches = argc > 2 ? std::atoi(argv[2]) : 3;
    constexpr int kCards = 8;

    QTemporaryDir folder;
    AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
    const QString contacts = folder.filePath(QStringLiteral("contacts"));
    QDir().mkpath(contacts);
    const int side = huge ? 20000 : 4000;
    const QByteArray picture = test::flatPng({side, side}, QColor(70, 120, 180));
    std::printf("%d cards, each with a %d×%d PNG of %.2f MB\n", kCards, side, side, double(picture.size()) / 1e6);
    for (int i = 0; i < kCards; ++i) {
        QFile file(QDir(contacts).filePath(QStringLiteral("%1.vcf").arg(i)));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the contacts");
        file.write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-" + QByteArray::number(i) + "\r\nFN:Alice Family" +
                   QByteArray::number(i) + "\r\nN:Family" + QByteArray::number(i) + ";Alice;;;\r\nPHOTO;ENCODING=b;TYPE=PNG:" +
                   (picture + "card " + QByteArray::number(i)).toBase64() + "\r\nEND:VCARD\r\n");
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

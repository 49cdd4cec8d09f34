#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <string>

namespace quorix::test {

// Network and event-loop code needs an application object; tests create one on first use.
inline void ensureCoreApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "intelligence_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// A base for fixtures whose members need the application object while they are built.
struct CoreApplicationGuard {
    CoreApplicationGuard() { ensureCoreApplication(); }
};

// The bytes of a golden file under tests/intelligence/golden, as UTF-8 text.
inline QString golden(const char* name) {
    QFile file(QStringLiteral(QUORIX_INTELLIGENCE_GOLDEN_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<missing golden file %1>").arg(QLatin1String(name));
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace quorix::test

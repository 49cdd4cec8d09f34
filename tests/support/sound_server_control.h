#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorix::test {

// Runs pactl against the sound server of the test run and returns what it printed, trimmed
// (empty when it failed or did not finish within ten seconds).
inline QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace quorix::test

#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QThread>

namespace quorix::test {

// QProcess reports a child started before the kernel shows the new program in /proc: for a moment
// the child's exe link and command line are the parent's or empty. Waits until /proc shows the
// child running `program` with its arguments.
inline bool waitUntilRunningInProc(const QProcess& process, const QString& program, int timeoutMs = 10000) {
    const QString folder = QStringLiteral("/proc/%1").arg(process.processId());
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QFile cmdline(folder + QStringLiteral("/cmdline"));
        const bool hasArguments = cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().isEmpty();
        if (hasArguments && QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget() == program) return true;
        QThread::msleep(5);
    }
    return false;
}

}  // namespace quorix::test

#include "platform/workspace/desktop_opener.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace quorix {

QString desktopOpenerProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

void openWithDesktopOpener(const QString& program, const QUrl& address, QObject* context,
                           std::function<void(const QString& why)> failed) {
    if (program.isEmpty()) {
        QTimer::singleShot(0, context, [failed] { failed(QStringLiteral("no opener program (xdg-open) is installed")); });
        return;
    }
    // Without a parent: the process object goes once the opener has ended, whenever that is, and
    // a browser the opener waits on is never ended with the object.
    auto* process = new QProcess();
    process->setProgram(program);
    process->setArguments({address.toString(QUrl::FullyEncoded)});
    // The opener's words may repeat the address, which carries the sign-in's secrets.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto report = std::make_shared<std::function<void(const QString&)>>(std::move(failed));
    const QPointer<QObject> receiver(context);
    const auto fail = [report, receiver](const QString& why) {
        if (receiver && *report) (*report)(why);
        *report = nullptr;  // once
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, fail, name = program](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::CrashExit) {
                             fail(QStringLiteral("%1 crashed").arg(name));
                         } else if (code != 0) {
                             fail(QStringLiteral("%1 exited with status %2").arg(name).arg(code));
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail, name = program](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            fail(QStringLiteral("%1 could not be started").arg(name));
        }
    });
    process->start();
}

}  // namespace quorix

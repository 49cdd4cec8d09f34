#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace quorix::test {

// A private folder of PAM stacks for pam_start_confdir, so no test reads /etc/pam.d or checks a
// real password. The service "quorix" accepts exactly `password` (pam_exec runs a script that
// compares what it reads on standard input, then pam_deny or pam_permit decide); withCode()
// writes a stack whose only module answers with a fixed code (pam_debug: "maxtries",
// "authinfo_unavail", "user_unknown", "cred_insufficient", ...).
class PrivatePamStack {
public:
    explicit PrivatePamStack(const QString& password = QStringLiteral("correct horse")) {
        const QString checker = dir_.filePath(QStringLiteral("check-password"));
        QFile script(checker);
        script.open(QIODevice::WriteOnly);
        // pam_exec hands the password over followed by a NUL byte.
        script.write(QStringLiteral("#!/bin/bash\nIFS= read -r -d '' given\n[ \"$given\" = '%1' ]\n")
                         .arg(password)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        write(QStringLiteral("quorix"),
              QStringLiteral("auth [success=1 default=ignore] pam_exec.so quiet expose_authtok %1\n"
                             "auth requisite pam_deny.so\n"
                             "auth required pam_permit.so\n")
                  .arg(checker));
    }

    QString folder() const { return dir_.path(); }

    // A service named `code` whose authentication always answers with that code.
    QString withCode(const QString& code) {
        write(code, QStringLiteral("auth required pam_debug.so auth=%1\n").arg(code));
        return code;
    }

private:
    void write(const QString& service, const QString& stack) {
        QFile file(dir_.filePath(service));
        file.open(QIODevice::WriteOnly);
        file.write(stack.toUtf8());
    }

    QTemporaryDir dir_;
};

}  // namespace quorix::test

#pragma once

#include <QString>

namespace quorix {

// An error as the error reporter sees it. Each service's error enumeration converts its cases
// into this: the domain names the error type ("AudioCaptureError"), the code is the case's
// number within it and the description is the case's fixed English message. Reports are
// rate-limited per category, domain and code.
struct ReportableError {
    QString domain;
    qint64 code = 0;
    QString description;
};

}  // namespace quorix

#include "core/log_numbers.h"

namespace quorix::LogNumbers {

namespace {

// `value` with at most `decimals` decimals and no trailing zeros ("2", "2.5", never "2.50").
QString plain(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

}  // namespace

QString hertz(double rate) {
    return plain(rate, 1) + QStringLiteral(" Hz");
}

QString seconds(double value) {
    return plain(value, 1) + QStringLiteral(" s");
}

}  // namespace quorix::LogNumbers

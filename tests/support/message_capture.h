#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quorix::test {

// Collects the log lines written while it is alive (category, then message).
class MessageCapture {
public:
    MessageCapture() {
        instance() = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    const QStringList& lines() const { return lines_; }
    bool contains(const QString& text) const {
        for (const QString& line : lines_) {
            if (line.contains(text)) return true;
        }
        return false;
    }
    // The position of the first line that contains text, or -1.
    qsizetype indexOf(const QString& text) const {
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            if (lines_[i].contains(text)) return i;
        }
        return -1;
    }

private:
    static MessageCapture*& instance() {
        static MessageCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (MessageCapture* capture = instance()) {
            capture->lines_.append(QString::fromUtf8(context.category ? context.category : "default") +
                                   QStringLiteral(": ") + message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

}  // namespace quorix::test

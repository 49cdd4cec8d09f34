#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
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
    // Whether a line that contains text was written on a thread other than the application's
    // (read once the work that logs is over).
    bool writtenOffMainThread(const QString& text) const {
        const QMutexLocker locker(&mutex_);
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            if (lines_[i].contains(text) && offMainThread_[i]) return true;
        }
        return false;
    }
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
            const QMutexLocker locker(&capture->mutex_);
            capture->lines_.append(QString::fromUtf8(context.category ? context.category : "default") +
                                   QStringLiteral(": ") + message);
            capture->offMainThread_.append(QCoreApplication::instance() != nullptr &&
                                           QThread::currentThread() != QCoreApplication::instance()->thread());
        }
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;  // pool threads log too
    QStringList lines_;
    QList<bool> offMainThread_;
};

}  // namespace quorix::test

#pragma once

#include <QObject>
#include <QString>

namespace quorix {

// The sidebar's search text, shared two-way with the Search page: the page reads it and may
// write it, the sidebar field shows every change.
class SearchText final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit SearchText(QObject* parent = nullptr) : QObject(parent) {}

    QString text() const { return text_; }
    void setText(const QString& text);

signals:
    void textChanged(const QString& text);

private:
    QString text_;
};

}  // namespace quorix

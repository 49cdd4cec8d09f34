#pragma once

#include <QWidget>

namespace quorix {

// A fact about something (a date, a duration, attendees): a symbol and a caption in the secondary
// text colour on a muted capsule with a half-pixel outline. It holds at most one line's length of its
// text (shown_text.h): attendees' names come from calendars.
class QxMetadataPill : public QWidget {
    Q_OBJECT
public:
    QxMetadataPill(const QString& icon, const QString& text, QWidget* parent = nullptr);

    QString icon() const { return icon_; }
    QString text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int iconSize() const;

    QString icon_;
    QString text_;
};

}  // namespace quorix

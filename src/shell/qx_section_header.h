#pragma once

#include <QWidget>

namespace quorix {

// A section title: caption type in the tertiary text colour, in capitals, 0.5 pixels of extra
// letter spacing. The title is stored as given and only drawn in capitals.
class QxSectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit QxSectionHeader(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace quorix

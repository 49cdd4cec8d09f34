#pragma once

#include <QWidget>

namespace quorix {

// Every component of the kit on one scrolling page, in the current appearance, with a button
// that switches between light and dark.
class QxGallery : public QWidget {
    Q_OBJECT
public:
    explicit QxGallery(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorix

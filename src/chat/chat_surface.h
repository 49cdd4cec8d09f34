#pragma once

#include "shell/qx_theme.h"

#include <QWidget>

#include <optional>

namespace quorix {

// A rounded rectangle (radius 6) filled with one colour token and, optionally, outlined 1 pixel
// inside its edge with another: the chat's bubbles, chips and composer field sit on it.
class ChatSurface : public QWidget {
    Q_OBJECT
public:
    ChatSurface(QxColor fill, std::optional<QxColor> border, QWidget* parent = nullptr);

    QxColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QxColor fill_;
    std::optional<QxColor> border_;
};

}  // namespace quorix

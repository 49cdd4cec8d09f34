#pragma once

#include <QWidget>

namespace quorix {

// A one-pixel rule across its width in the divider colour; repaints when the appearance changes.
class QxDivider final : public QWidget {
public:
    explicit QxDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorix

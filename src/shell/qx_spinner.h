#pragma once

#include <QWidget>

class QVariantAnimation;

namespace quorix {

// A small indeterminate busy indicator: an arc that turns once a second while shown.
class QxSpinner : public QWidget {
    Q_OBJECT
public:
    explicit QxSpinner(int size, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* turn_;
};

}  // namespace quorix

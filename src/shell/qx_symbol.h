#pragma once

#include "shell/qx_theme.h"

#include <QLabel>

namespace quorix {

// One of the kit's symbols at a fixed size in a colour token; it follows the appearance.
class QxSymbol : public QLabel {
    Q_OBJECT
public:
    QxSymbol(const QString& symbol, QxColor color, int size, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }

private:
    void apply();

    QString symbol_;
    QxColor color_;
    int size_;
};

}  // namespace quorix

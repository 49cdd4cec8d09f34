#pragma once

#include "shell/qx_theme.h"

#include <QAbstractButton>

namespace quorix {

class QxSpinner;

// A borderless button showing one symbol (or a spinner while busy) in a colour token; 28 × 28.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(const QString& symbol, QxColor color, const QString& tooltip, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString symbol_;
    QxColor color_;
    QxSpinner* spinner_;
    bool busy_ = false;
    bool hovered_ = false;
};

// A plain button: an optional symbol and a text in a font and colour token, no bezel; with
// `chip`, on the colour at 15 % in a rounded rectangle (radius 6), padded 8 × 2.
class PlainTextButton : public QAbstractButton {
    Q_OBJECT

public:
    PlainTextButton(const QString& text, QxFont font, QxColor color, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol) { symbol_ = symbol; updateGeometry(); update(); }
    QString symbol() const { return symbol_; }
    void setColorToken(QxColor color) { color_ = color; update(); }
    void setChip(bool chip) { chip_ = chip; updateGeometry(); update(); }
    void setBold(bool bold);
    // Shows up to one line's length of `text` (names come from contacts and tagging).
    void setLabel(const QString& text);
    // A name may be narrower than its text: it then ends in "…" instead of widening its row.
    void setElidesText(bool elides);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont drawingFont() const;

    QxFont fontToken_;
    QxColor color_;
    QString symbol_;
    bool chip_ = false;
    bool bold_ = false;
    bool elides_ = false;
};

}  // namespace quorix

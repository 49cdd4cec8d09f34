#pragma once

#include "shell/qx_card.h"
#include "shell/qx_label.h"

#include <QUrl>
#include <QWidget>

class QBoxLayout;
class QComboBox;

namespace quorix {

// Small pieces the settings pages share.

// A widget filled with one colour token of the current appearance (the error bar, page backgrounds).
class ThemedFill : public QWidget {
    Q_OBJECT
public:
    explicit ThemedFill(QxColor color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QxColor color_;
};

// A settings card: a column aligned to the leading edge with spacing 12, padded by 24, on the raised
// surface. `highlighted` draws the accent border at half strength over the card's own border.
class SettingsCard : public QxCard {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget* parent = nullptr);

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
};

// A text link in caption type and the accent colour that opens an https address in the browser.
// Any other address is refused (nothing opens).
class SettingsLink : public QxLabel {
    Q_OBJECT
public:
    SettingsLink(const QString& text, const QUrl& address, QWidget* parent = nullptr);

    QUrl address() const { return address_; }
    // Opens the address when it is https; false when it was refused.
    bool activate();

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QUrl address_;
};

// Opens an address in the desktop's browser only when it is an https address with a host.
bool openHttpsLink(const QUrl& address);

// A mark of a provider or tool drawn by us: a rounded square in the mark's own colour carrying the
// name's first letter, fitted into `size` pixels. Not anyone's logo.
class ServiceMark : public QWidget {
    Q_OBJECT
public:
    ServiceMark(const QString& name, const QColor& color, int size = 20, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QColor color_;
    int size_;
};

// A round status glyph drawn in a colour token: a check (success) or a cross (failure) in a filled
// circle, `size` pixels.
class StatusGlyph : public QWidget {
    Q_OBJECT
public:
    enum class Shape { check, cross };
    StatusGlyph(Shape shape, QxColor color, int size = 14, QWidget* parent = nullptr);

    Shape shape() const { return shape_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape shape_;
    QxColor color_;
};

// A label with a pop-up menu beside it ("Model" [ ... v]), the menu at most `maxWidth` wide.
QComboBox* addLabelledPicker(QBoxLayout* row, const QString& label, int maxWidth, QWidget* parent);

}  // namespace quorix

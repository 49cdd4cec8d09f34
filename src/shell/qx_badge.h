#pragma once

#include <QWidget>

namespace quorix {

// A small status label: a 6-pixel dot and the text in the variant's colour on a capsule of the
// same colour at 10 %. `ready` looks exactly like `success`. It holds at most kShownParagraphLength
// characters of its text (shown_text.h): badges show messages that may quote a peer.
class QxBadge : public QWidget {
    Q_OBJECT
public:
    enum class Variant { standard, success, error, warning, ready };

    QxBadge(const QString& text, Variant variant, QWidget* parent = nullptr);

    QString text() const { return text_; }
    Variant variant() const { return variant_; }
    void setText(const QString& text);
    void setVariant(Variant variant);

    QColor variantColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Variant variant_;
};

}  // namespace quorix

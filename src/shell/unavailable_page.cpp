/*
 * Builds a static page once, in its constructor: a title at the top and a centred symbol with two
 * lines of text below it. Only the symbol does anything later, redrawing itself when the theme
 * changes.
 */
#include "shell/unavailable_page.h"

#include "shell/qx_icons.h"
#include "shell/qx_label.h"

#include <QVBoxLayout>

namespace quorix {
namespace {

// The large symbol of an empty state, drawn in the strong border colour.
class EmptyStateSymbol final : public QLabel {
public:
    EmptyStateSymbol(const QString& symbol, QWidget* parent) : QLabel(parent), symbol_(symbol) {
        setAlignment(Qt::AlignCenter);
        apply();
        // The colour is baked into the pixmap, so a change of appearance needs a newly rendered
        // one.
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { apply(); });
    }

private:
    void apply() {
        setPixmap(QxIcons::pixmap(symbol_, QxTheme::shared()->color(QxColor::borderStrong), 48, devicePixelRatioF()));
    }

    QString symbol_;
};

}  // namespace

UnavailablePage::UnavailablePage(const QString& title, const QString& symbol, const QString& heading,
                                 const QString& detail, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(0);
    column->addWidget(new QxLabel(title, QxFont::title, QxColor::textPrimary, this));
    // With the stretch of 2 at the end, this puts a third of the spare height above the symbol: of
    // 300 spare pixels, 100 go above and 200 below.
    column->addStretch(1);
    column->addWidget(new EmptyStateSymbol(symbol, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // A null QString is also empty, so the default arguments lead to the standard texts.
    column->addWidget(new QxLabel(heading.isEmpty() ? QStringLiteral("Not available yet") : heading, QxFont::heading, QxColor::textPrimary, this),
                      0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* line = new QxLabel(detail.isEmpty() ? QStringLiteral("This page is not part of this build of Quorix yet.")
                                              : detail,
                             QxFont::body, QxColor::textSecondary, this);
    column->addWidget(line, 0, Qt::AlignHCenter);
    column->addStretch(2);
}

}  // namespace quorix

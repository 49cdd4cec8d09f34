/*
 * Shared layout helpers for the settings pages; both remove the layout's default margins so that
 * only the surrounding card or frame adds padding.
 */
#include "settings/settings_layout.h"

#include "shell/qx_label.h"

#include <QVBoxLayout>

namespace quorix {

QWidget* titledCaption(const QString& title, const QString& caption) {
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new QxLabel(title, QxFont::body, QxColor::textPrimary));
    auto* below = new QxLabel(caption, QxFont::caption, QxColor::textSecondary);
    // Takes the spare width, so the caption wraps at the row's edge.
    below->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    below->setWordWrap(true);
    layout->addWidget(below);
    return column;
}

QBoxLayout* settingsPageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // Keeps the cards together at the top when the page is taller than its content.
    column->setAlignment(Qt::AlignTop);
    return column;
}

}  // namespace quorix

/*
 * Builds the header once, in its constructor: a row with the title and the optional action, and
 * the purpose text under it.
 */
#include "shell/qx_page_header.h"

#include "shell/qx_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorix {

QxPageHeader::QxPageHeader(const QString& title, const QString& purpose, QWidget* action, QWidget* parent)
    : QWidget(parent),
      title_(new QxLabel(title, QxFont::title, QxColor::textPrimary, this)),
      purpose_(new QxLabel(purpose, QxFont::body, QxColor::textSecondary, this)),
      action_(action) {
    title_->setAccessibleDescription(QStringLiteral("heading"));
    // The policy first: turning word wrap on adds the height-for-width flag to it.
    purpose_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A fresh policy set after this would clear that flag, and the layout would no longer ask how
    // high the wrapped text is at its width.
    purpose_->setWordWrap(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    // Takes the spare width, which holds the title at the leading edge and pushes an action to the
    // trailing one.
    row->addStretch(1);
    if (action_ != nullptr) {
        action_->setParent(this);
        row->addWidget(action_, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    column->addWidget(purpose_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

}  // namespace quorix

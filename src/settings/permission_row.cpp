/*
 * Shows one permission as a row whose look follows a single flag. setGranted() stores the flag and
 * updates the symbols, dot, text and button from it, while a click on the button is just passed on
 * as grantRequested(). The row does not change itself on that click: its owner has to call
 * setGranted() or setHint() with the outcome.
 */
#include "settings/permission_row.h"

#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_status_dot.h"
#include "shell/qx_symbol.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorix {

PermissionRow::PermissionRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent),
      title_(title),
      grantedSymbol_(new QxSymbol(symbol, QxColor::success, 20)),
      missingSymbol_(new QxSymbol(symbol, QxColor::textSecondary, 20)),
      dot_(new QxStatusDot(QxColor::warning, 8, false)),
      state_(new QxLabel(QString(), QxFont::caption, QxColor::warning)),
      grant_(new QxButton(QStringLiteral("Grant"), QxButton::Style::secondary)),
      hint_(new QxLabel(QString(), QxFont::caption, QxColor::textSecondary)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    // Both symbols have the same fixed width and one is visible at a time, so the title does not
    // shift when the state flips.
    for (QxSymbol* icon : {grantedSymbol_, missingSymbol_}) {
        icon->setFixedWidth(24);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new QxLabel(title, QxFont::label, QxColor::textPrimary));
    texts->addWidget(new QxLabel(subtitle, QxFont::caption, QxColor::textTertiary));
    row->addLayout(texts);
    row->addStretch(1);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(state_, 0, Qt::AlignVCenter);
    grant_->setFont(QxTheme::font(QxFont::caption));
    // Names the permission as well, since the visible text is the same in each row.
    grant_->setAccessibleName(QStringLiteral("Grant ") + title);
    connect(grant_, &QxButton::clicked, this, &PermissionRow::grantRequested);
    row->addWidget(grant_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    hint_->setWordWrap(true);
    // setGranted(false) below leaves the hint alone, so the empty label is hidden here.
    hint_->hide();
    column->addWidget(hint_);
    // Comes last because it shows and hides widgets that must already have this row as parent.
    setGranted(false);
}

void PermissionRow::setGranted(bool granted) {
    granted_ = granted;
    grantedSymbol_->setVisible(granted);
    missingSymbol_->setVisible(!granted);
    dot_->setColorToken(granted ? QxColor::success : QxColor::warning);
    state_->setText(stateText());
    state_->setColorToken(granted ? QxColor::textPrimary : QxColor::warning);
    grant_->setVisible(!granted);
    // Granting drops old advice; a repeated false keeps the hint.
    if (granted) setHint(QString());
}

void PermissionRow::setHint(const QString& hint) {
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
}

QString PermissionRow::stateText() const {
    return granted_ ? QStringLiteral("On") : QStringLiteral("Needs permission");
}

}  // namespace quorix

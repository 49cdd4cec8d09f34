#include "shell/qx_sheet.h"

#include "shell/qx_button.h"
#include "shell/qx_divider.h"
#include "shell/qx_elided_label.h"
#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quorix {
namespace {

// The header bar: the surface colour, following the appearance.
class SheetHeader : public QWidget {
public:
    explicit SheetHeader(QWidget* parent) : QWidget(parent) {
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QxTheme::shared()->color(QxColor::surface));
    }
};

}  // namespace

QxSheet::QxSheet(const QString& title, QWidget* parent) : QDialog(parent) {
    // The title often comes from outside (a meeting named by a calendar): shown up to a line.
    const QString shown = shownLine(title);
    setWindowTitle(shown);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 520);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    auto* bar = new SheetHeader(this);
    auto* header = new QHBoxLayout(bar);
    header->setContentsMargins(16, 12, 16, 12);
    title_ = new QxElidedLabel(QxFont::label, QxColor::textSecondary, Qt::ElideRight, bar);
    title_->setFullText(shown);
    header->addWidget(title_, 1);
    done_ = new QxButton(QStringLiteral("Done"), QxButton::Style::secondary, bar);
    done_->setObjectName(QStringLiteral("doneButton"));
    header->addWidget(done_);
    column_->addWidget(bar);
    column_->addWidget(new QxDivider(this));
    // Done answers Escape too: both are the dialog's reject.
    connect(done_, &QAbstractButton::clicked, this, &QDialog::reject);
}

void QxSheet::setContent(QWidget* content) {
    column_->addWidget(content, 1);
}

}  // namespace quorix

#include "shell/plain_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace quorix {

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

void setPlainInformativeText(QMessageBox& box, const QString& text) {
    box.setInformativeText(text);
    // Qt names the label that holds the informative text; it exists once the text is set.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace quorix

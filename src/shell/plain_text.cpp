#include "shell/plain_text.h"

#include "shell/shown_text.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace quorix {

QString plainToolTip(const QString& text) {
    const QString shown = shownText(text, kShownParagraphLength);
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown;
}

void setPlainInformativeText(QMessageBox& box, const QString& text) {
    box.setInformativeText(shownText(text, kShownParagraphLength));
    // Qt names the label that holds the informative text; it exists once the text is set.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace quorix

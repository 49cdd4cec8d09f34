/*
 * Asks for consent in a modal message box whose wording and buttons depend on whether the folder
 * exists, and turns the button pressed into a folder or nothing. The body never awaits, so the
 * task is already finished when the call returns.
 */
#include "shell/contacts_access_dialog.h"

#include "shell/plain_text.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace quorix {

QCoro::Task<std::optional<QString>> askForContactsAccess(QString folder, bool folderExists) {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Contacts"));
    box.setText(QStringLiteral("Allow Quorix to read your contacts?"));
    box.setTextFormat(Qt::PlainText);
    const QString where = folderExists
                              ? QStringLiteral("Quorix reads the contact cards (.vcf files) in %1").arg(folder)
                              : QStringLiteral("No contacts folder was found at %1. Choose the folder where your "
                                               "contact cards (.vcf files) are kept")
                                    .arg(folder);
    // Both variants of the first part end without a full stop because this shared ending completes
    // the sentence.
    setPlainInformativeText(box, where + QStringLiteral(" to link people to your contacts and show their pictures. "
                                                        "Nothing is changed or sent anywhere."));
    // A missing folder cannot be allowed, so the button is left out and the pointer stays null,
    // which is why the check after exec() tests it first.
    QPushButton* allow = folderExists ? box.addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole) : nullptr;
    QPushButton* choose = box.addButton(QStringLiteral("Choose Folder…"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    box.exec();
    if (allow != nullptr && box.clickedButton() == allow) co_return folder;
    if (box.clickedButton() == choose) {
        const QString chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Contacts Folder"),
                                                                 folderExists ? folder : QDir::homePath());
        // Cancelling the folder picker gives an empty path and counts as a refusal.
        if (!chosen.isEmpty()) co_return chosen;
    }
    co_return std::nullopt;
}

}  // namespace quorix

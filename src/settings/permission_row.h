#pragma once

#include <QString>
#include <QWidget>

namespace quorix {

class QxButton;
class QxLabel;
class QxStatusDot;
class QxSymbol;

// One row of the Recording page's permissions card: the symbol (green once granted), the title
// over its subtitle, and either a green dot with "On" or an amber dot, "Needs permission" and a
// "Grant" button. A hint under the row says what to do when Grant could not help.
class PermissionRow : public QWidget {
    Q_OBJECT

public:
    PermissionRow(const QString& symbol, const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    bool isGranted() const { return granted_; }
    void setGranted(bool granted);
    // Shown under the row while not empty.
    void setHint(const QString& hint);

    QString title() const { return title_; }
    // "On" or "Needs permission".
    QString stateText() const;
    QxButton* grantButton() const { return grant_; }
    QxLabel* hintLabel() const { return hint_; }

signals:
    void grantRequested();

private:
    QString title_;
    bool granted_ = false;
    QxSymbol* grantedSymbol_;
    QxSymbol* missingSymbol_;
    QxStatusDot* dot_;
    QxLabel* state_;
    QxButton* grant_;
    QxLabel* hint_;
};

}  // namespace quorix

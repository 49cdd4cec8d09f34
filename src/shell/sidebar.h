#pragma once

#include "shell/app_tab.h"
#include "shell/status_line.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace quorix {

class MainWindowState;
class QxElidedLabel;
class QxTextField;
class SearchText;
class SpeechStatusDot;

// One page's row in the sidebar: its symbol in a 20-pixel column and its title, on a muted
// rounded background while it is the page shown.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(AppTab tab, QWidget* parent = nullptr);

    AppTab tab() const { return tab_; }
    bool isSelectedPage() const { return selectedPage_; }
    void setSelectedPage(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppTab tab_;
    bool selectedPage_ = false;
};

// The main window's first column: the search field, the recording status with its speech
// indicator, and the rows of the "WORK" and "SETTINGS" pages.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(MainWindowState* state, SearchText* searchText, QWidget* parent = nullptr);

    void setSelectedTab(AppTab tab);

    QxTextField* searchField() const { return searchField_; }
    QxElidedLabel* statusLabel() const { return statusLabel_; }
    SpeechStatusDot* speechDot() const { return speechDot_; }
    StatusLine statusLine() const { return status_; }
    // The rows from top to bottom.
    const QList<SidebarRow*>& rows() const { return rows_; }
    SidebarRow* row(AppTab tab) const;

    // The column is at least as wide as its widest row needs to show its whole title and the search
    // field its whole placeholder (with the system font the desktop chose), and never narrower than
    // minimumColumnWidth.
    static constexpr int minimumColumnWidth = 160;
    static constexpr int idealColumnWidth = 180;
    static constexpr int maximumColumnWidth = 220;
    // The width at which every row shows its whole title and the search field its whole
    // placeholder, scroll bar included.
    int requiredColumnWidth() const;
    QSize sizeHint() const override;

signals:
    // A row was pressed.
    void tabRequested(quorix::AppTab tab);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshStatus();
    void refreshSpeech();
    QWidget* groupHeader(const QString& title, QWidget* parent);

    MainWindowState* state_;
    QxTextField* searchField_;
    SpeechStatusDot* speechDot_;
    QxElidedLabel* statusLabel_;
    StatusLine status_;
    QList<SidebarRow*> rows_;
    QWidget* content_ = nullptr;
};

}  // namespace quorix

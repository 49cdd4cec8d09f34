#pragma once

#include "platform/contacts/contact_match.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quorix {

class ContactsService;
class QxLabel;

// The "Link to Contact" block of the people page's detail: a button that opens a contact search
// (or asks for access first), the search field and its result rows. Its search state belongs to
// the page, not to a speaker: it stays open, with its text and results, when another speaker is
// selected. Picking a row calls the page's link action, which closes the search when it saved.
class ContactLinkSection final : public QWidget {
    Q_OBJECT

public:
    ContactLinkSection(ContactsService* contacts, std::function<void(const ContactMatch&)> link,
                       QWidget* parent = nullptr);

    bool showContactSearch() const { return showContactSearch_; }
    QString contactSearchText() const;
    void setContactSearchText(const QString& text);  // as if typed
    // The rows shown: those of the newest finished search (the search runs off the main thread;
    // contactResultsChanged() follows each text typed).
    const std::vector<ContactMatch>& contactResults() const { return contactResults_; }
    bool isSearching() const { return isSearching_; }
    // The button's text ("Link to Contact" or "Enable Contacts"), empty while searching.
    QString buttonText() const;
    // Whether "No contacts found" shows (never while a search runs).
    bool showsNoResults() const;
    // Presses the link or enable button; picks the result at `index`.
    void pressButton();
    void pickResult(int index);
    // After a successful link: closes the search and clears its text and results.
    void closeSearch();

signals:
    // The access request of the enable button finished (tests wait for it).
    void accessRequestFinished();
    // The rows now show the newest search's results (or none, for a text under two characters).
    void contactResultsChanged();

private:
    void searchContacts(const QString& query);
    QCoro::Task<> enableContactsAndSearch();
    void render();
    QWidget* resultRow(const ContactMatch& match, int index);

    ContactsService* contacts_;
    std::function<void(const ContactMatch&)> link_;
    bool showContactSearch_ = false;
    bool isSearching_ = false;
    quint64 newestSearch_ = 0;
    std::vector<ContactMatch> contactResults_;
    QPushButton* button_;
    QLineEdit* field_;
    QWidget* results_;
    QVBoxLayout* resultsLayout_;
    QxLabel* noResults_;
};

}  // namespace quorix

#pragma once

#include "people/speaker_stats_loader.h"
#include "platform/contacts/contact_match.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace quorix {

class ContactLinkSection;
class ContactsService;
class ModelContainer;
class ModelContext;
class QxButton;
class QxLabel;
class Speaker;
class SpeakerAvatar;
class SpeakerContactsCache;
class SpeakerIDService;
template <class M>
class LiveQuery;

// A question the page asks before a destructive action.
struct PeopleQuestion {
    QString title;
    QString message;
    QString destructiveTitle;  // the button that goes ahead; the other is "Cancel"
};

// What the people page is connected to. The application fills it from the shared services.
struct SpeakerLibraryEnvironment {
    // The one store, or null before it is open (the page then shows nothing and saves nothing).
    std::function<std::shared_ptr<ModelContainer>()> container;
    SpeakerIDService* speakerID = nullptr;
    ContactsService* contacts = nullptr;
    SpeakerContactsCache* contactsCache = nullptr;
    // Shows the question (modal); true when the destructive button was chosen. Default: a
    // QMessageBox.
    std::function<bool(QWidget* parent, const PeopleQuestion& question)> ask;
};

// The People page: every speaker in three sections (You, Unnamed, Others; newest first within
// each), and the selected speaker's detail: name, "me" row, contact link, statistics, recent
// statements and open action items; rename, mark or unmark as me, delete, reset the voice
// profile. Every change is saved at once through the main context. Statistics are computed off
// the main thread when the page appears and again 1 s after the last store save (timed on the
// shared Clock; tick() runs the due refresh); saves made while the page is not shown load them
// once when it is shown again. The list's rows are kept by speaker id and updated in place; they
// are laid out again only when speakers come, go or change places. Contacts are matched by name
// when the page appears. Main thread only.
class SpeakerLibraryView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int statsRefreshDelayMs = 1000;

    explicit SpeakerLibraryView(SpeakerLibraryEnvironment environment, QWidget* parent = nullptr);
    ~SpeakerLibraryView() override;

    // The section titles shown, in order, and the names each lists.
    QStringList sectionTitles() const;
    QStringList sectionNames(const QString& title) const;
    // The text under a listed speaker's name ("3 meetings" / "Loading meetings…").
    QString rowMeetingsText(const QUuid& speakerID) const;

    std::shared_ptr<Speaker> selectedSpeaker() const { return selectedSpeaker_; }
    void selectSpeaker(const QUuid& id);
    QString editingName() const;
    void setEditingName(const QString& name);  // as if typed
    std::optional<QString> errorMessage() const { return errorMessage_; }
    const SpeakerStatsByID& speakerStats() const { return speakerStats_; }
    bool hasLoadedSpeakerStats() const { return hasLoadedSpeakerStats_; }
    ContactLinkSection* contactSection() const { return contactSection_; }

    // The detail's visible texts, for the selected speaker: the "me" row ("Your voice"/"Not me",
    // "This is me" or nothing), whether "Save" shows, the statistics lines by title, whether the
    // reset button is enabled, and which cards show.
    QStringList meRowTexts() const;
    bool showsSaveButton() const;
    QString statValue(const QString& title) const;
    bool canResetVoiceProfile() const;
    QStringList recentTexts() const;
    QStringList openActionItemTexts() const;
    // The placeholder ("Select a person") and the empty state ("No people yet.").
    bool showsPlaceholder() const;
    bool showsEmptyState() const;

    // The page's actions.
    bool saveChanges(const QString& failureLabel);
    void renameSpeaker(const std::shared_ptr<Speaker>& speaker);
    void markAsCurrentUser(const std::shared_ptr<Speaker>& speaker);
    void unmarkCurrentUser(const std::shared_ptr<Speaker>& speaker);
    // Asks first; deleteSpeaker runs on the destructive answer.
    void requestDelete();
    void deleteSpeaker(const std::shared_ptr<Speaker>& speaker);
    // Asks first; confirmVoiceProfileReset runs on the destructive answer.
    void requestVoiceProfileReset();
    void confirmVoiceProfileReset();
    void linkContact(const ContactMatch& match, const std::shared_ptr<Speaker>& speaker);

    // Statistics: the debounced refresh after a save, its due check, and the load itself.
    void scheduleStatsRefresh();
    void tick();
    // Computes on the loader's thread; the result is published at a later turn of the event loop,
    // unless the page is gone or a newer refresh superseded it.
    void loadStats();
    QCoro::Task<> autoMatchContacts();

signals:
    // A statistics load started, and one published its result or its failure.
    void statsLoadStarted();
    void statsLoadFinished();
    // The automatic contact matching pass ended, whichever way.
    void autoMatchFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void runStatsLoad(std::shared_ptr<Cancellation> token);
    std::shared_ptr<ModelContext> mainContext() const;
    std::vector<std::shared_ptr<Speaker>> speakers() const;
    void buildDetail();
    void speakersChanged();
    void renderList();
    void renderDetail();
    void renderCards();
    void setErrorMessage(std::optional<QString> message);
    void placeErrorBanner();

    SpeakerLibraryEnvironment environment_;
    std::unique_ptr<LiveQuery<Speaker>> query_;

    std::shared_ptr<Speaker> selectedSpeaker_;
    SpeakerStatsByID speakerStats_;
    bool hasLoadedSpeakerStats_ = false;
    std::optional<QString> errorMessage_;
    std::shared_ptr<Speaker> voiceProfilePendingReset_;
    // The load started when the page appeared, and the latest debounced one.
    std::shared_ptr<Cancellation> appearanceLoad_;
    std::shared_ptr<Cancellation> refreshLoad_;
    std::shared_ptr<Cancellation> autoMatchCancellation_;
    std::optional<QDateTime> statsRefreshDue_;
    // A store save arrived while the page was not shown: statistics load when it is shown again.
    bool reloadStatsWhenShown_ = false;
    QTimer statsRefreshTimer_;

    // One speaker's row of the list, kept while the list's layout stays the same.
    struct ListRow {
        QListWidgetItem* item;
        QWidget* widget;
        SpeakerAvatar* avatar;
        QxLabel* name;
        QxLabel* meetings;
        QxLabel* lastSeen;
    };

    QListWidget* list_ = nullptr;
    std::vector<std::pair<QString, QUuid>> listLayout_;
    QHash<QUuid, ListRow> listRows_;
    QStackedWidget* leftStack_ = nullptr;
    QStackedWidget* rightStack_ = nullptr;
    SpeakerAvatar* detailAvatar_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QxButton* saveButton_ = nullptr;
    QxLabel* yourVoice_ = nullptr;
    QPushButton* notMe_ = nullptr;
    QPushButton* thisIsMe_ = nullptr;
    ContactLinkSection* contactSection_ = nullptr;
    QWidget* cards_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QxLabel* errorBanner_ = nullptr;
    QStringList recentTexts_;
    QStringList openActionItemTexts_;
    QHash<QString, QString> statValues_;
};

}  // namespace quorix

#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace quorix {

class Meeting;
class QxBadge;
class QxButton;
class QxCard;
class QxLabel;
class Speaker;
class SpeakerIDService;
class Transcript;

// Builds the play button of one statement (none: the card has no play button).
using StatementPlayButtonFactory = std::function<QWidget*(const std::shared_ptr<Transcript>& statement, QWidget* parent)>;

// "Who Was Speaking?": walks the meeting's statements that have no speaker, one at a time, and
// asks who said each. It offers the voice-print suggestions, the meeting's attendees that no
// speaker of the meeting bears yet (without the user's own names on a system-audio statement),
// and a name field; Skip moves on, Skip All and Done end the flow. Every answer goes through
// SpeakerIDService::tagSpeaker, whose message is cleared before each tag so that an earlier
// failure never reads as this one's. Confirming the last unattributed statement ends the flow;
// skipping past the last shows the finished screen. Main thread only.
class SpeakerConfirmationView final : public QWidget {
    Q_OBJECT

public:
    SpeakerConfirmationView(std::shared_ptr<Meeting> meeting, std::function<void()> onComplete,
                            SpeakerIDService& service, StatementPlayButtonFactory makePlayButton = {},
                            QWidget* parent = nullptr);

    // Runs each time the view comes on screen.
    void loadStatements();

    // The actions.
    void confirm(const QString& name, const std::shared_ptr<Transcript>& statement);
    void declineSuggestions(const std::shared_ptr<Transcript>& statement);
    void submitTypedName(const std::shared_ptr<Transcript>& statement);
    void skipStatement();
    void skipAll();

    // What is shown.
    bool showsFinishedScreen() const;
    std::shared_ptr<Transcript> currentStatement() const;
    int currentIndex() const { return currentIndex_; }
    QString question() const;
    // Where the current statement came from ("Microphone · …", "System audio · …"); empty when the
    // statement names no known source.
    QString sourceText() const;
    QStringList choiceButtonTexts() const;
    QStringList attendeeNames() const;
    QString positionText() const;
    QString errorBadgeText() const;
    QString finishedCountText() const;
    QString newSpeakerName() const;
    void setNewSpeakerName(const QString& name);  // as if typed
    bool canConfirmTypedName() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<std::shared_ptr<Speaker>> choices(const Transcript& statement) const;
    QStringList attendeeNames(const Transcript& statement) const;
    static QString sourceText(const QString& audioSourceRaw);
    void loadChoices(const Transcript& statement);
    void setCurrentIndex(int index);
    void render();
    void renderStatement(const std::shared_ptr<Transcript>& statement);

    std::shared_ptr<Meeting> meeting_;
    std::function<void()> onComplete_;
    SpeakerIDService& service_;
    StatementPlayButtonFactory makePlayButton_;

    std::vector<std::shared_ptr<Transcript>> unidentifiedTranscripts_;
    QStringList suggestedNames_;
    int currentIndex_ = 0;
    QSet<QUuid> declinedSuggestions_;
    QHash<QUuid, std::vector<std::shared_ptr<Speaker>>> choicesByTranscriptID_;
    QStringList currentUserNames_;

    QxBadge* errorBadge_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    QxLabel* question_ = nullptr;
    QxCard* card_ = nullptr;
    QxLabel* time_ = nullptr;
    QxLabel* source_ = nullptr;
    QxLabel* text_ = nullptr;
    QVBoxLayout* playSlot_ = nullptr;
    QWidget* choicesRow_ = nullptr;
    QWidget* attendees_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QxButton* confirmButton_ = nullptr;
    QxLabel* position_ = nullptr;
    QxLabel* finishedCount_ = nullptr;
    QStringList shownChoiceTexts_;
    QStringList shownAttendees_;
};

}  // namespace quorix

#pragma once

#include "platform/contacts/contact_match.h"
#include "review/review_environment.h"
#include "shell/qx_theme.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace quorix {

class Meeting;
class QxButton;
class QxTextField;
class Transcript;

// The "Tag Speaker" sheet for one statement: a name field that searches contacts, the candidates
// (contacts, the voice library, the meeting's calendar attendees) and a save that names the
// statement's speaker with a voice sample when one can be had (the stored embedding, or the
// statement's first 10 s of recorded audio). It never closes itself: it asks the page through
// tagged() (after a successful save) and cancelled() (Cancel, or any other dismissal).
class SpeakerTagSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kShortestContactQuery = 2;
    static constexpr double kShortestSampleSeconds = 2.0;
    static constexpr int kSampleRate = 16000;
    static const QString kNoSampleNotice;

    SpeakerTagSheet(std::shared_ptr<Transcript> transcript, std::shared_ptr<Meeting> meeting,
                    ReviewEnvironment environment, const QString& name, QWidget* parent = nullptr);

    const std::shared_ptr<Transcript>& transcript() const { return transcript_; }
    // Saves the typed name as the statement's speaker.
    QCoro::Task<void> saveSpeakerTag();
    // Searches contacts for `text` off the main thread; contactResultsChanged() follows.
    void updateContactResults(const QString& text);
    bool isSaving() const { return isSaving_; }
    const std::vector<ContactMatch>& contactResults() const { return contactResults_; }

    QxTextField* nameField() const { return nameField_; }
    QxButton* saveButton() const { return save_; }
    QxButton* cancelButton() const { return cancel_; }
    // The candidate rows' names, grouped under their headings, as shown.
    QStringList candidateTexts() const;
    // Picks the candidate with this name (as a click on its row would).
    bool chooseCandidate(const QString& name);

signals:
    void tagged();
    void cancelled();
    void errorMessage(std::optional<QString> message);
    // The contact candidates now follow the newest text typed.
    void contactResultsChanged();

protected:
    void reject() override;

private:
    void rebuildCandidates();
    void addHeading(const QString& title);
    void addCandidate(const QString& symbol, QxColor color, const QString& name, const QString& detail,
                      const std::optional<QByteArray>& thumbnail);
    void updateSaving();
    void startSave();

    std::shared_ptr<Transcript> transcript_;
    std::shared_ptr<Meeting> meeting_;
    ReviewEnvironment environment_;
    std::vector<ContactMatch> contactResults_;
    quint64 newestContactSearch_ = 0;
    bool isSaving_ = false;
    bool open_ = true;
    QxTextField* nameField_ = nullptr;
    QWidget* candidates_ = nullptr;
    QVBoxLayout* candidateColumn_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    QxButton* save_ = nullptr;
    QxButton* cancel_ = nullptr;
};

}  // namespace quorix

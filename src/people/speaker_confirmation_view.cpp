/*
 * Steps through a list of statements with one index and redraws the page from that state. Showing
 * the view loads the list, the attendee names and the suggestions for the current statement. Most
 * actions change the index or a set and then call render, which picks the page and lets
 * renderStatement rebuild the parts that vary. Suggestions must be loaded before render, because
 * drawing only reads what was stored. An index equal to the list's size means that the walk is
 * over.
 */
#include "people/speaker_confirmation_view.h"

#include "intelligence/prompt_date_format.h"
#include "model/meeting.h"
#include "model/speaker.h"
#include "model/text_folding.h"
#include "model/transcript.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_card.h"
#include "shell/qx_hover_frame.h"
#include "shell/qx_label.h"
#include "shell/qx_page_background.h"
#include "shell/qx_symbol.h"
#include "shell/qx_text_field.h"
#include "shell/qx_theme.h"
#include "speakers/speaker_id_service.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorix {

namespace {

// Empties a layout but keeps the layout itself, so it can be filled again. A click on a choice or
// attendee button leads here through confirm and render while that button is still handling its
// click, so widgets are hidden at once and deleted later, when control is back in the event loop.
// Nested layouts are emptied first; deleting the item then frees the inner layout too.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// Names count as equal when their folded forms match, so the comparison is exactly as loose as
// foldForSearch.
bool sameFoldedName(const QString& a, const QString& b) {
    return foldForSearch(a.toStdString()) == foldForSearch(b.toStdString());
}

}  // namespace

// Builds both pages once and connects them; later redraws replace only the play button, the
// choices and the attendees. The service is held by reference and must outlive the view.
// onComplete must hold a callable, since it is called without a check.
SpeakerConfirmationView::SpeakerConfirmationView(std::shared_ptr<Meeting> meeting, std::function<void()> onComplete,
                                                 SpeakerIDService& service, StatementPlayButtonFactory makePlayButton,
                                                 QWidget* parent)
    : QWidget(parent),
      meeting_(std::move(meeting)),
      onComplete_(std::move(onComplete)),
      service_(service),
      makePlayButton_(std::move(makePlayButton)) {
    fillWithThemeBackground(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    // Sits above the page stack, so a message from the service can show on either page.
    errorBadge_ = new QxBadge(QString(), QxBadge::Variant::error, content);
    column->addWidget(errorBadge_, 0, Qt::AlignHCenter);
    screens_ = new QStackedWidget(content);
    column->addWidget(screens_);
    column->addStretch(1);
    scroll->setWidget(content);

    // The statement screen.
    auto* statement = new QWidget(screens_);
    auto* statementColumn = new QVBoxLayout(statement);
    statementColumn->setContentsMargins(0, 0, 0, 0);
    statementColumn->setSpacing(20);
    question_ = new QxLabel(QString(), QxFont::title, QxColor::textPrimary, statement);
    question_->setAlignment(Qt::AlignHCenter);
    question_->setWordWrap(true);
    statementColumn->addWidget(question_);
    card_ = new QxCard(24, statement);
    auto* cardRow = new QHBoxLayout();
    cardRow->setSpacing(8);
    auto* cardText = new QVBoxLayout();
    cardText->setSpacing(12);
    time_ = new QxLabel(QString(), QxFont::caption, QxColor::textSecondary, card_);
    // Which side of a call the statement came from: the microphone or the system audio.
    source_ = new QxLabel(QString(), QxFont::caption, QxColor::textSecondary, card_);
    source_->setObjectName(QStringLiteral("source"));
    text_ = new QxLabel(QString(), QxFont::body, QxColor::textPrimary, card_);
    text_->setObjectName(QStringLiteral("statementText"));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* timeRow = new QHBoxLayout();
    timeRow->setSpacing(12);
    timeRow->addWidget(time_);
    timeRow->addWidget(source_);
    timeRow->addStretch(1);
    cardText->addLayout(timeRow);
    cardText->addWidget(text_);
    cardRow->addLayout(cardText, 1);
    playSlot_ = new QVBoxLayout();
    playSlot_->setContentsMargins(0, 4, 0, 0);
    cardRow->addLayout(playSlot_);
    card_->contentLayout()->addLayout(cardRow);
    statementColumn->addWidget(card_);
    choicesRow_ = new QWidget(statement);
    // A layout created with a widget as its parent installs itself there, which is why the
    // following lines and renderStatement reach it through layout().
    new QHBoxLayout(choicesRow_);
    choicesRow_->layout()->setContentsMargins(0, 0, 0, 0);
    choicesRow_->layout()->setSpacing(12);
    statementColumn->addWidget(choicesRow_);
    attendees_ = new QWidget(statement);
    new QVBoxLayout(attendees_);
    attendees_->layout()->setContentsMargins(0, 0, 0, 0);
    attendees_->layout()->setSpacing(12);
    statementColumn->addWidget(attendees_);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(12);
    nameField_ = new QxTextField(statement);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(QStringLiteral("Or type a name..."));
    nameRow->addWidget(nameField_, 1);
    confirmButton_ = new QxButton(QStringLiteral("Confirm"), QxButton::Style::primary, statement);
    nameRow->addWidget(confirmButton_);
    statementColumn->addLayout(nameRow);
    auto* footer = new QHBoxLayout();
    auto* skip = new QxButton(QStringLiteral("Skip"), QxButton::Style::secondary, statement);
    position_ = new QxLabel(QString(), QxFont::caption, QxColor::textSecondary, statement);
    auto* skipAllButton = new QxButton(QStringLiteral("Skip All"), QxButton::Style::secondary, statement);
    footer->addWidget(skip);
    footer->addStretch(1);
    footer->addWidget(position_);
    footer->addStretch(1);
    footer->addWidget(skipAllButton);
    statementColumn->addLayout(footer);
    // Becomes page 0; render selects pages by number, so the two addWidget calls on the stack must
    // keep their order.
    screens_->addWidget(statement);

    // The finished screen.
    auto* finished = new QWidget(screens_);
    auto* finishedColumn = new QVBoxLayout(finished);
    finishedColumn->setSpacing(20);
    finishedColumn->addWidget(new QxSymbol(QStringLiteral("checkmark.circle"), QxColor::accent, 48, finished), 0,
                              Qt::AlignHCenter);
    auto* allDone = new QxLabel(QStringLiteral("All speakers identified"), QxFont::heading, QxColor::textPrimary, finished);
    QFont bold = allDone->font();
    bold.setBold(true);
    allDone->setFont(bold);
    finishedColumn->addWidget(allDone, 0, Qt::AlignHCenter);
    finishedCount_ = new QxLabel(QString(), QxFont::body, QxColor::textSecondary, finished);
    finishedColumn->addWidget(finishedCount_, 0, Qt::AlignHCenter);
    auto* done = new QxButton(QStringLiteral("Done"), QxButton::Style::primary, finished);
    finishedColumn->addWidget(done, 0, Qt::AlignHCenter);
    // Becomes page 1, shown whenever there is no current statement.
    screens_->addWidget(finished);

    // Also fires when the text is set or cleared by code, so the button follows the field after
    // setNewSpeakerName and after a move to another statement.
    connect(nameField_, &QLineEdit::textChanged, this,
            [this] { confirmButton_->setEnabled(canConfirmTypedName()); });
    // The statement is looked up at the key press, not when connecting, so the name goes to the
    // one on screen then. Return works even while the Confirm button is disabled; submitTypedName
    // turns the empty field away.
    connect(nameField_, &QLineEdit::returnPressed, this, [this] { submitTypedName(currentStatement()); });
    connect(confirmButton_, &QxButton::clicked, this, [this] { submitTypedName(currentStatement()); });
    connect(skip, &QxButton::clicked, this, &SpeakerConfirmationView::skipStatement);
    connect(skipAllButton, &QxButton::clicked, this, &SpeakerConfirmationView::skipAll);
    connect(done, &QxButton::clicked, this, [this] { onComplete_(); });
    // Should the service signal while confirm is still running, render draws with the index still
    // on the statement being tagged. That is harmless for the choices, as a statement with a
    // speaker yields none.
    connect(&service_, &SpeakerIDService::errorMessageChanged, this, &SpeakerConfirmationView::render);
    connect(&service_, &SpeakerIDService::knownSpeakerCountChanged, this, &SpeakerConfirmationView::render);
    // No statements are loaded yet, so this first pass selects the finished page; showEvent
    // replaces it with the real state.
    render();
}

void SpeakerConfirmationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadStatements();
}

// Reads the meeting and the speakers afresh, but keeps currentIndex_ and the declined suggestions.
// Without a meeting the list is empty and the finished page shows.
void SpeakerConfirmationView::loadStatements() {
    const auto statements = meeting_ ? SpeakerIDService::unattributedTranscripts(*meeting_)
                                     : std::vector<std::shared_ptr<Transcript>>{};
    // Dropped so that suggestions are asked for again after a reload instead of coming from an
    // earlier state of the library.
    choicesByTranscriptID_.clear();
    unidentifiedTranscripts_ = statements;
    suggestedNames_ = meeting_ ? SpeakerIDService::unusedAttendeeNames(*meeting_) : QStringList();
    currentUserNames_.clear();
    for (const auto& speaker : service_.fetchAllSpeakers()) {
        if (speaker->isCurrentUser()) currentUserNames_ << speaker->name();
    }
    // The bounds check covers the empty list, where index 0 is already past the end.
    if (currentIndex_ >= 0 && currentIndex_ < static_cast<int>(unidentifiedTranscripts_.size())) {
        loadChoices(*unidentifiedTranscripts_[static_cast<size_t>(currentIndex_)]);
    }
    render();
}

// An unknown source gives an empty text, which makes renderStatement hide the label.
QString SpeakerConfirmationView::sourceText(const QString& audioSourceRaw) {
    if (audioSourceRaw == QStringLiteral("microphone")) return QStringLiteral("Microphone \u00b7 you or someone in the room");
    if (audioSourceRaw == QStringLiteral("systemAudio")) return QStringLiteral("System audio \u00b7 the far side of a call");
    return {};
}

QString SpeakerConfirmationView::sourceText() const {
    // Asks whether the label would show if the card did, so the answer is right even before the
    // window is on screen.
    return source_->isVisibleTo(card_) ? source_->text() : QString();
}

// Stores the suggestions under the statement's id, an empty result included, so the service is
// asked at most once per statement between two loads.
void SpeakerConfirmationView::loadChoices(const Transcript& statement) {
    if (choicesByTranscriptID_.contains(statement.id())) return;
    choicesByTranscriptID_.insert(statement.id(), service_.suggestions(statement));
}

// Filters what loadChoices stored and never asks the service. A statement that has a speaker, was
// declined or was not loaded gives an empty list.
std::vector<std::shared_ptr<Speaker>> SpeakerConfirmationView::choices(const Transcript& statement) const {
    if (statement.speaker() || declinedSuggestions_.contains(statement.id())) return {};
    return choicesByTranscriptID_.value(statement.id());
}

// Only a system-audio statement is filtered: with Ana and Ben on the list and Ana as the user, it
// offers Ben, while any other source offers both. suggestedNames_ stays untouched, so Ana is
// offered again for the next microphone statement.
QStringList SpeakerConfirmationView::attendeeNames(const Transcript& statement) const {
    if (statement.audioSourceRaw() != QStringLiteral("systemAudio")) return suggestedNames_;
    QStringList names;
    for (const QString& name : suggestedNames_) {
        const bool isUser = std::any_of(currentUserNames_.begin(), currentUserNames_.end(),
                                        [&](const QString& own) { return sameFoldedName(own, name); });
        if (!isUser) names << name;
    }
    return names;
}

// Expects an index of zero or more. The list's size is allowed and stands for the end; for a
// smaller index the suggestions are fetched now, so that the render that follows finds them.
void SpeakerConfirmationView::setCurrentIndex(int index) {
    currentIndex_ = index;
    if (currentIndex_ < static_cast<int>(unidentifiedTranscripts_.size())) {
        loadChoices(*unidentifiedTranscripts_[static_cast<size_t>(currentIndex_)]);
    }
}

// Tags one statement and moves on only if that worked. The service's error message is the only
// sign of failure used here: when it is set, the index, the typed name and the attendee list stay
// as they were, so the user can try again.
void SpeakerConfirmationView::confirm(const QString& name, const std::shared_ptr<Transcript>& statement) {
    // submitTypedName passes null when no statement is current, such as on the finished page.
    if (!statement) return;
    service_.setErrorMessage(QString());
    service_.tagSpeaker(name, std::nullopt, statement->id());
    if (!service_.errorMessage().isEmpty()) {
        render();
        return;
    }
    // Keeps the name from being offered for the following statements; a typed name that is not on
    // the list removes nothing.
    suggestedNames_.removeAll(name);
    nameField_->clear();
    const int count = static_cast<int>(unidentifiedTranscripts_.size());
    // Passes over later statements that have a speaker by now. With five statements and index 1,
    // if those at 2 and 3 are attributed, next runs from 2 to 4; if the one at 4 is too, it
    // reaches 5 and the flow ends.
    int next = currentIndex_ + 1;
    while (next < count && unidentifiedTranscripts_[static_cast<size_t>(next)]->speaker()) ++next;
    // The limit matters when the index is already at the end: with five statements and index 5,
    // next starts at 6 and is brought back to 5.
    setCurrentIndex(std::min(next, count));
    if (currentIndex_ >= count) {
        // Nothing of the view is touched after this call, so the callback is free to close it.
        onComplete_();
        return;
    }
    render();
}

// Remembers the refusal by statement id; the redraw then finds no choices, asks the open question
// and hides the row of suggestions. Attendees and the name field remain.
void SpeakerConfirmationView::declineSuggestions(const std::shared_ptr<Transcript>& statement) {
    if (!statement) return;
    declinedSuggestions_.insert(statement->id());
    render();
}

void SpeakerConfirmationView::submitTypedName(const std::shared_ptr<Transcript>& statement) {
    const QString name = nameField_->text();
    if (!name.isEmpty()) confirm(name, statement);
}

// Leaves the statement without a speaker. From the last one, index 2 of three, the index becomes 3
// and render shows the finished page instead of calling onComplete_.
void SpeakerConfirmationView::skipStatement() {
    setCurrentIndex(currentIndex_ + 1);
    nameField_->clear();
    render();
}

void SpeakerConfirmationView::skipAll() {
    onComplete_();
}

bool SpeakerConfirmationView::showsFinishedScreen() const {
    return unidentifiedTranscripts_.empty() || currentIndex_ >= static_cast<int>(unidentifiedTranscripts_.size());
}

std::shared_ptr<Transcript> SpeakerConfirmationView::currentStatement() const {
    if (showsFinishedScreen() || currentIndex_ < 0) return nullptr;
    return unidentifiedTranscripts_[static_cast<size_t>(currentIndex_)];
}

QString SpeakerConfirmationView::question() const {
    // The label keeps its last text when the page changes, so the finished state has to be checked
    // here.
    return showsFinishedScreen() ? QString() : question_->text();
}

QStringList SpeakerConfirmationView::choiceButtonTexts() const {
    // Recorded while the buttons are built, so widgets waiting for deletion are not counted.
    return shownChoiceTexts_;
}

QStringList SpeakerConfirmationView::attendeeNames() const {
    return shownAttendees_;
}

QString SpeakerConfirmationView::positionText() const {
    return showsFinishedScreen() ? QString() : position_->text();
}

QString SpeakerConfirmationView::errorBadgeText() const {
    // isHidden reports what render set on the badge itself, whether or not the window is on
    // screen.
    return errorBadge_->isHidden() ? QString() : errorBadge_->text();
}

QString SpeakerConfirmationView::finishedCountText() const {
    return finishedCount_->text();
}

QString SpeakerConfirmationView::newSpeakerName() const {
    return nameField_->text();
}

void SpeakerConfirmationView::setNewSpeakerName(const QString& name) {
    nameField_->setText(name);
}

bool SpeakerConfirmationView::canConfirmTypedName() const {
    return !nameField_->text().isEmpty();
}

// Brings all widgets in line with the current state and can be called at any time. The text of the
// name field is not touched, so a signal from the service does not wipe a half-typed name.
void SpeakerConfirmationView::render() {
    const QString message = service_.errorMessage();
    errorBadge_->setText(message);
    errorBadge_->setVisible(!message.isEmpty());
    finishedCount_->setText(QStringLiteral("%1 speakers in your voice library").arg(service_.knownSpeakerCount()));
    confirmButton_->setEnabled(canConfirmTypedName());
    const auto statement = currentStatement();
    screens_->setCurrentIndex(statement ? 0 : 1);
    // renderStatement appends to both lists, so they start empty; on the finished page they stay
    // empty.
    shownChoiceTexts_.clear();
    shownAttendees_.clear();
    if (statement) renderStatement(statement);
}

// The handlers made here hold the statement they were drawn for, so a click answers that statement
// and does not depend on currentIndex_. The shared pointer keeps it alive as long as the button
// exists.
void SpeakerConfirmationView::renderStatement(const std::shared_ptr<Transcript>& statement) {
    // Built at the first call and kept for the rest of the process.
    static const PromptDateFormat format = PromptDateFormat::system();
    const auto offered = choices(*statement);
    // Tested first because the last branch reads offered[0].
    if (offered.empty()) {
        question_->setText(QStringLiteral("Who said this?"));
    } else if (offered.size() == 2) {
        // Passing both names to one arg call replaces the markers in a single pass, so a name that
        // contains "%2" is left intact.
        question_->setText(QStringLiteral("Was this %1 or %2?").arg(offered[0]->name(), offered[1]->name()));
    } else {
        question_->setText(QStringLiteral("Was this %1?").arg(offered[0]->name()));
    }
    time_->setText(format.time(statement->startTime()));
    source_->setText(sourceText(statement->audioSourceRaw()));
    source_->setVisible(!source_->text().isEmpty());
    text_->setText(statement->text());
    clearLayout(playSlot_);
    if (makePlayButton_) {
        if (QWidget* play = makePlayButton_(statement, card_)) playSlot_->addWidget(play, 0, Qt::AlignTop);
    }

    clearLayout(choicesRow_->layout());
    // The cast holds because the constructor installs a QHBoxLayout; addStretch is not part of
    // QLayout. The stretches were removed with the buttons and are added anew to centre the row.
    auto* choiceLine = static_cast<QHBoxLayout*>(choicesRow_->layout());
    choicesRow_->setVisible(!offered.empty());
    if (!offered.empty()) {
        choiceLine->addStretch(1);
        for (const auto& speaker : offered) {
            // One suggestion reads "Yes, Ana" as the answer to "Was this Ana?"; with two, the bare
            // names are the answers.
            const QString label = offered.size() == 1 ? QStringLiteral("Yes, ") + speaker->name() : speaker->name();
            auto* button = new QxButton(label, QxButton::Style::primary, choicesRow_);
            const QString name = speaker->name();
            connect(button, &QxButton::clicked, this, [this, name, statement] { confirm(name, statement); });
            choiceLine->addWidget(button);
            shownChoiceTexts_ << label;
        }
        auto* someoneElse = new QxButton(QStringLiteral("Someone else"), QxButton::Style::ghost, choicesRow_);
        connect(someoneElse, &QxButton::clicked, this, [this, statement] { declineSuggestions(statement); });
        choiceLine->addWidget(someoneElse);
        choiceLine->addStretch(1);
    }

    clearLayout(attendees_->layout());
    const QStringList names = attendeeNames(*statement);
    attendees_->setVisible(!names.isEmpty());
    if (!names.isEmpty()) {
        attendees_->layout()->addWidget(
            new QxLabel(QStringLiteral("From calendar:"), QxFont::caption, QxColor::textSecondary, attendees_));
        for (const QString& name : names) {
            auto* row = new QPushButton(attendees_);
            row->setFlat(true);
            row->setCursor(Qt::PointingHandCursor);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(12, 12, 12, 12);
            line->setSpacing(12);
            line->addWidget(new QxSymbol(QStringLiteral("person.circle"), QxColor::textSecondary, 16, row));
            line->addWidget(new QxLabel(name, QxFont::body, QxColor::textPrimary, row), 1);
            // Lets clicks on the symbol and the name fall through to the button. It must come
            // after both are in the row, since it reaches only children that exist by now.
            for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
            // A push button takes its size hint from its own text and icon, not from a layout
            // inside it; without this the row would be too low for its content.
            row->setMinimumHeight(line->sizeHint().height());
            connect(row, &QPushButton::clicked, this, [this, name, statement] { confirm(name, statement); });
            auto* frame = new QxCard(0, attendees_);
            frame->contentLayout()->addWidget(new QxHoverFrame(row, frame));
            attendees_->layout()->addWidget(frame);
            shownAttendees_ << name;
        }
    }
    // Counts from one over the whole loaded list: index 2 of five statements reads "3 of 5".
    position_->setText(QStringLiteral("%1 of %2").arg(currentIndex_ + 1).arg(unidentifiedTranscripts_.size()));
}

}  // namespace quorix

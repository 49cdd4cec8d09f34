/*
 * Names the speaker of one statement and tries to attach a voice sample to the name. Edits in the
 * name field go to updateContactResults(), which fills contactResults_ and has rebuildCandidates()
 * redraw the list. Choosing a candidate copies its name into the field and starts the same save as
 * the button or Return. saveSpeakerTag() is a coroutine that may suspend while it clips audio and
 * computes an embedding, and it then hands everything to the speaker service. isSaving_ blocks a
 * second save meanwhile, and open_ tells a resumed save whether the sheet was dismissed while it
 * waited.
 */
#include "review/speaker_tag_sheet.h"

#include "model/meeting.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "platform/contacts/contacts_service.h"
#include "review/audio_play_button.h"
#include "review/review_buttons.h"
#include "shell/qx_button.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_text_field.h"
#include "shell/shown_text.h"
#include "speakers/speaker_id_service.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace quorix {

namespace {

// The candidate list grows with its rows up to this height, then scrolls.
constexpr int kCandidateListMaxHeight = 200;

// Strips only spaces and tabs at the two ends: "\tAnn Lee " gives first = 1 and last = 8, so "Ann
// Lee". Blanks inside the name stay, and a text of nothing but blanks gives an empty string, which
// callers treat as no name.
QString trimmedName(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && (text[first] == QLatin1Char(' ') || text[first] == QLatin1Char('\t'))) ++first;
    while (last > first && (text[last - 1] == QLatin1Char(' ') || text[last - 1] == QLatin1Char('\t'))) --last;
    return text.mid(first, last - first);
}

// A contact's picture cut to a 24 × 24 circle, or nothing when the data is no image.
std::optional<QPixmap> roundThumbnail(const std::optional<QByteArray>& data) {
    if (!data) return std::nullopt;
    QPixmap source;
    if (!source.loadFromData(*data)) return std::nullopt;
    QPixmap round(24, 24);
    // A new pixmap has undefined contents, so without this fill the corners outside the circle
    // could show garbage.
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, 24, 24);
    painter.setClipPath(circle);
    // Scaling by expanding fills the circle whatever the picture's shape: a 48 × 96 picture
    // becomes 24 × 48, and the clip keeps its top 24 rows. A wide picture keeps its left part.
    painter.drawPixmap(0, 0, source.scaled(24, 24, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return round;
}

}  // namespace

// The two seconds in this text stand for kShortestSampleSeconds; change both together.
const QString SpeakerTagSheet::kNoSampleNotice = QStringLiteral(
    "Name saved. No voice sample was added; this statement needs at least two seconds of usable original audio.");

SpeakerTagSheet::SpeakerTagSheet(std::shared_ptr<Transcript> transcript, std::shared_ptr<Meeting> meeting,
                                 ReviewEnvironment environment, const QString& name, QWidget* parent)
    : QDialog(parent), transcript_(std::move(transcript)), meeting_(std::move(meeting)),
      environment_(std::move(environment)) {
    setWindowTitle(QStringLiteral("Tag Speaker"));
    setMinimumWidth(480);
    resize(600, sizeHint().height());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* title = new QHBoxLayout();
    title->addWidget(new QxLabel(QStringLiteral("Tag Speaker"), QxFont::subheading, QxColor::textPrimary, this));
    title->addStretch();
    title->addWidget(new AudioPlayButton(transcript_, environment_.playback, this));
    column->addLayout(title);

    nameField_ = new QxTextField(this);
    nameField_->setPlaceholderText(QStringLiteral("Search contacts or type name..."));
    nameField_->setText(name);
    column->addWidget(nameField_);

    auto* scroller = new QScrollArea(this);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setMaximumHeight(kCandidateListMaxHeight);
    candidates_ = new QWidget(scroller);
    candidateColumn_ = new QVBoxLayout(candidates_);
    candidateColumn_->setContentsMargins(0, 0, 0, 0);
    candidateColumn_->setSpacing(4);
    scroller->setWidget(candidates_);
    scroller_ = scroller;
    column->addWidget(scroller);

    auto* buttons = new QHBoxLayout();
    save_ = new QxButton(QStringLiteral("Save"), QxButton::Style::primary, this);
    cancel_ = new QxButton(QStringLiteral("Cancel"), QxButton::Style::ghost, this);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    column->addLayout(buttons);

    // textEdited comes only from the user's typing, textChanged from setText() as well. Choosing a
    // candidate therefore updates the Save button without starting a contact search.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        updateContactResults(text);
        updateSaving();
    });
    connect(nameField_, &QLineEdit::textChanged, this, [this] { updateSaving(); });
    connect(nameField_, &QLineEdit::returnPressed, this, &SpeakerTagSheet::startSave);
    connect(save_, &QAbstractButton::clicked, this, &SpeakerTagSheet::startSave);
    connect(cancel_, &QAbstractButton::clicked, this, &SpeakerTagSheet::reject);
    // When access is granted or withdrawn, the rebuild removes or adds the row that offers to
    // enable the search.
    if (environment_.contacts) {
        connect(environment_.contacts, &ContactsService::isAuthorizedChanged, this, &SpeakerTagSheet::rebuildCandidates);
    }
    rebuildCandidates();
    updateSaving();
}

// Escape and the window's close button arrive here as well as Cancel. QDialog::reject() is
// deliberately not called, because the page does the closing. open_ limits the signal to one, and
// clearing it during a save makes saveSpeakerTag() stop before it tags anything.
void SpeakerTagSheet::reject() {
    if (!open_) return;
    open_ = false;
    emit cancelled();
}

// A QCoro task starts running at once and carries on after its Task object is destroyed, so
// dropping the result here does not abort the save.
void SpeakerTagSheet::startSave() {
    auto saving = saveSpeakerTag();
    Q_UNUSED(saving);
}

void SpeakerTagSheet::updateContactResults(const QString& text) {
    // Every call takes a new number, even one that does not search. An answer still under way for
    // "Ann" is thus dropped once the text has been cut to "A".
    const quint64 search = ++newestContactSearch_;
    // The length is that of the text as typed, blanks included. Too short a text, or no contacts
    // service, empties the contact group at once.
    if (text.size() < kShortestContactQuery || !environment_.contacts) {
        contactResults_.clear();
        rebuildCandidates();
        emit contactResultsChanged();
        return;
    }
    // The contacts of the previous text stay until the new ones arrive; only the newest shows.
    environment_.contacts->search(text).then(this, [this, search](const std::vector<ContactMatch>& found) {
        // Answers may arrive out of order. If "An" took number 1 and "Ann" number 2, the answer to
        // 1 finds 2 here and is ignored, even when it comes last. Passing the sheet as context to
        // then() keeps this from running after the sheet is destroyed.
        if (search != newestContactSearch_) return;
        contactResults_ = found;
        rebuildCandidates();
        emit contactResultsChanged();
    });
}

// Derives the state of the input widgets from isSaving_ and the field's text, so it has to follow
// a change to either. Cancel is left enabled on purpose: a save that is waiting can still be
// abandoned.
void SpeakerTagSheet::updateSaving() {
    save_->setText(isSaving_ ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"));
    save_->setEnabled(!isSaving_ && !trimmedName(nameField_->text()).isEmpty());
    nameField_->setEnabled(!isSaving_);
    scroller_->setEnabled(!isSaving_);
}

void SpeakerTagSheet::addHeading(const QString& title) {
    auto* heading = new QxLabel(title, QxFont::caption, QxColor::textTertiary, candidates_);
    heading->setContentsMargins(0, 4, 0, 0);
    // candidateTexts() finds headings by this name and then casts them to QxLabel, so the name and
    // the widget's type belong together.
    heading->setObjectName(QStringLiteral("heading"));
    candidateColumn_->addWidget(heading);
}

void SpeakerTagSheet::addCandidate(const QString& symbol, QxColor color, const QString& name, const QString& detail,
                                   const std::optional<QByteArray>& thumbnail) {
    auto* row = new QPushButton(candidates_);
    row->setFlat(true);
    row->setObjectName(QStringLiteral("candidate"));
    // The label shows the name after shownLine(), so the unaltered name is kept here for
    // candidateTexts() and chooseCandidate() to compare and return.
    row->setProperty("candidateName", name);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(8);
    auto* icon = new QLabel(row);
    if (const auto picture = roundThumbnail(thumbnail)) {
        icon->setPixmap(*picture);
    } else {
        icon->setPixmap(QxIcons::pixmap(symbol, QxTheme::shared()->color(color), 20, devicePixelRatioF()));
    }
    line->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(new QxLabel(shownLine(name), QxFont::label, QxColor::textPrimary, row));
    if (!detail.isEmpty()) texts->addWidget(new QxLabel(shownLine(detail), QxFont::caption, QxColor::textTertiary, row));
    line->addLayout(texts);
    line->addStretch();
    row->setMinimumHeight(row->sizeHint().height());
    // A push button's own size hint reckons with its text and icon, not with a layout placed
    // inside it. The height therefore comes from the layout, or the two lines of text could be
    // cut.
    row->setFixedHeight(line->sizeHint().height());
    candidateColumn_->addWidget(row);
    // The name is captured by value because the parameter may refer into contactResults_, which
    // the next search replaces.
    connect(row, &QPushButton::clicked, this, [this, name] {
        // A choice made during a save would otherwise put a name in the field that differs from
        // the one being saved.
        if (isSaving_) return;
        nameField_->setText(name);
        startSave();
    });
}

void SpeakerTagSheet::rebuildCandidates() {
    // The stretch at the end is an item without a widget; deleting its null widget pointer does
    // nothing.
    while (QLayoutItem* item = candidateColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Each group gets its heading only when it has rows, so an empty source leaves no trace in the
    // list.
    if (!contactResults_.empty()) {
        addHeading(QStringLiteral("From Contacts"));
        for (const ContactMatch& contact : contactResults_) {
            addCandidate(QStringLiteral("person.circle.fill"), QxColor::textTertiary, contact.name,
                         contact.organization.value_or(QString()), contact.thumbnailData);
        }
    }
    if (environment_.speakers) {
        if (const auto speakers = environment_.speakers->fetchAllSpeakers(); !speakers.empty()) {
            addHeading(QStringLiteral("Voice Library"));
            for (const auto& speaker : speakers) {
                addCandidate(QStringLiteral("waveform.circle.fill"), QxColor::accent, speaker->name(), QString(), std::nullopt);
            }
        }
    }
    if (const QStringList attendees = meeting_->attendeeNames(); !attendees.isEmpty()) {
        addHeading(QStringLiteral("From Calendar"));
        for (const QString& attendee : attendees) {
            addCandidate(QStringLiteral("calendar.circle.fill"), QxColor::textTertiary, attendee, QString(), std::nullopt);
        }
    }
    if (environment_.contacts && !environment_.contacts->isAuthorized()) {
        auto* enable = new PlainTextButton(QStringLiteral("Enable Contacts Search"), QxFont::label, QxColor::accent, candidates_);
        enable->setSymbol(QStringLiteral("person.crop.circle.badge.plus"));
        enable->setObjectName(QStringLiteral("enableContacts"));
        candidateColumn_->addWidget(enable);
        connect(enable, &QAbstractButton::clicked, this, [contacts = environment_.contacts] {
            // The service is a parameter, not a capture: parameters are copied into the
            // coroutine's frame, while captures would vanish with the lambda object when this
            // handler returns. The sheet is not used, so the request can outlast it.
            auto asking = [](ContactsService* service) -> QCoro::Task<void> {
                auto request = service->requestAccess();
                co_await std::move(request);
            }(contacts);
            Q_UNUSED(asking);
        });
    }
    candidateColumn_->addStretch();
    // The list is as tall as its rows up to its limit, then scrolls: squeezed by the sheet's own
    // height, it would cut a name in half.
    const int frame = 2 * scroller_->frameWidth();
    // Rows that need 120 pixels give a minimum of 120, and rows that need 350 give 200.
    scroller_->setMinimumHeight(std::min(candidates_->sizeHint().height() + frame, kCandidateListMaxHeight));
}

// Reads the layout from top to bottom, so the order is the one on screen, for example "From
// Calendar:" and then "Ann". Headings gain a colon that the label itself lacks.
QStringList SpeakerTagSheet::candidateTexts() const {
    QStringList texts;
    for (int i = 0; i < candidateColumn_->count(); ++i) {
        QWidget* widget = candidateColumn_->itemAt(i)->widget();
        if (!widget) continue;
        if (widget->objectName() == QLatin1String("heading")) texts << static_cast<QxLabel*>(widget)->text() + QLatin1Char(':');
        if (widget->objectName() == QLatin1String("candidate")) texts << widget->property("candidateName").toString();
        if (widget->objectName() == QLatin1String("enableContacts")) texts << static_cast<PlainTextButton*>(widget)->text();
    }
    return texts;
}

// Takes the first row with exactly this name when several groups list it. True means that a row
// was found, not that a save began: during a save the rows are disabled and click() does nothing.
bool SpeakerTagSheet::chooseCandidate(const QString& name) {
    for (auto* row : candidates_->findChildren<QPushButton*>(QStringLiteral("candidate"))) {
        if (row->property("candidateName").toString() == name) {
            row->click();
            return true;
        }
    }
    return false;
}

QCoro::Task<void> SpeakerTagSheet::saveSpeakerTag() {
    const QString name = trimmedName(nameField_->text());
    if (name.isEmpty() || isSaving_) co_return;
    isSaving_ = true;
    updateSaving();
    // Turns null if the sheet is destroyed during a wait. After each co_await it must be checked
    // before any member is touched.
    QPointer<SpeakerTagSheet> self(this);
    const auto transcript = transcript_;

    std::optional<std::vector<float>> embedding =
        SpeakerIDService::decodeEmbedding(std::nullopt, transcript->speakerEmbeddingData(), SpeakerIDService::embeddingDimension);
    double seconds = 0;
    if (embedding) {
        // With a stored embedding the length is that of the whole statement: 3,500 ms gives 3.5 s.
        // No audio is read in this case.
        seconds = transcript->startTime().msecsTo(transcript->endTime()) / 1000.0;
    } else if (!environment_.audioDirectory.isEmpty() && environment_.statementClip) {
        // The coroutine keeps its own copy of the function: the sheet may be gone when it resumes.
        const ReviewEnvironment::StatementClip clipper = environment_.statementClip;
        auto clipping = clipper(transcript->audioSource() == AudioSource::systemAudio, transcript->startTime(),
                                transcript->endTime(), environment_.audioDirectory);
        const auto clip = co_await std::move(clipping);
        if (!self) co_return;
        // A cancelled clip ends the save with neither a tag nor a message, and the sheet can be
        // used again. Other clip failures fall through, so that the name is still saved without a
        // sample.
        if (!clip && clip.error().kind == AudioPlaybackClipBuilder::ClipFailure::Kind::cancelled) {
            isSaving_ = false;
            updateSaving();
            co_return;
        }
        if (clip && *clip) {
            // The size counts samples, so 40,000 of them are 2.5 s. With 31,000, about 1.94 s, the
            // model is not run and the embedding stays empty.
            seconds = double((*clip)->size()) / kSampleRate;
            if (seconds >= kShortestSampleSeconds && environment_.extractEmbedding) {
                // The voice model runs off this thread; the sheet keeps answering meanwhile.
                auto extracting = environment_.extractEmbedding(std::move(**clip));
                embedding = co_await extracting;
                if (!self) co_return;
            }
        }
    }
    // Closed or switched meanwhile: nothing is tagged.
    if (!self || !open_) {
        if (self) {
            isSaving_ = false;
            updateSaving();
        }
        co_return;
    }
    // The outcome of tagSpeaker() is read from errorMessage(), so an older message has to be
    // cleared first or it would count as a failure of this save.
    environment_.speakers->setErrorMessage(QString());
    environment_.speakers->tagSpeaker(name, embedding, transcript->id(), transcript->speakerLabel(), seconds);
    const QString failure = environment_.speakers->errorMessage();
    if (!failure.isEmpty()) {
        // open_ stays true after a failure, so the user can correct the name and save again.
        emit errorMessage(failure);
        isSaving_ = false;
        updateSaving();
        co_return;
    }
    // The length counts for a stored embedding too: one from a 1.5 s statement brings the notice.
    // std::nullopt says that there is nothing to report.
    emit errorMessage(!embedding || seconds < kShortestSampleSeconds ? std::optional<QString>(kNoSampleNotice)
                                                                     : std::nullopt);
    isSaving_ = false;
    // Cleared before the signal, so that a dismissal set off by tagged() does not emit cancelled()
    // as well.
    open_ = false;
    emit tagged();
}

}  // namespace quorix

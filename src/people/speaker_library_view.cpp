/*
 * Builds the People page: a sectioned list of speakers on the left and, on the right, the chosen
 * speaker's name, contact link, figures, recent statements and open action items. Edits change the
 * model objects, are saved through the main context and then refresh a live query, whose changed
 * signal leads to speakersChanged and from there to renderList and renderDetail. Meeting and
 * transcript counts travel separately: a cancellable background load fills speakerStats_, and
 * saves to the store schedule a new one after a delay. Both render passes read the shared
 * selectedSpeaker_, speakerStats_ and hasLoadedSpeakerStats_, so these must be up to date before a
 * render is called. A coroutine started with the page also links speakers to contacts by name.
 */
#include "people/speaker_library_view.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/count_text.h"
#include "intelligence/prompt_date_format.h"
#include "model/action_item.h"
#include "model/live_query.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/store_notifications.h"
#include "model/transcript.h"
#include "people/contact_link_section.h"
#include "people/speaker_avatar.h"
#include "people/speaker_contacts_cache.h"
#include "people/speaker_sections.h"
#include "people/symbol_button.h"
#include "platform/contacts/contacts_service.h"
#include "shell/plain_text.h"
#include "shell/qx_button.h"
#include "shell/qx_card.h"
#include "shell/qx_divider.h"
#include "shell/qx_label.h"
#include "shell/qx_page_background.h"
#include "shell/qx_page_header.h"
#include "shell/qx_section_header.h"
#include "shell/qx_symbol.h"
#include "shell/qx_theme.h"
#include "speakers/speaker_id_service.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace quorix {

namespace {

// Holds the speaker's name on a list item. The item's own text stays empty for speakers because
// the name is shown by a row widget, so sectionNames reads it from here.
constexpr int kNameRole = Qt::UserRole + 1;

// Built on the first call and then shared, so the list and the cards write dates in one format.
const PromptDateFormat& dates() {
    static const PromptDateFormat format = PromptDateFormat::system();
    return format;
}

// The error text laid over the page's bottom leading corner on a rounded surface.
class ErrorOverlay final : public QWidget {
public:
    explicit ErrorOverlay(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        label = new QxLabel(QString(), QxFont::caption, QxColor::error, this);
        label->setWordWrap(true);
        layout->addWidget(label);
        // The background colour is looked up while painting, so a change of appearance needs a
        // repaint to show.
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }
    QxLabel* label;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QxTheme::shared()->color(QxColor::surface));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

// Returns true only when the destructive button was clicked. Cancel is the default button, so
// pressing Return at once, or closing the box, leaves things as they are. exec runs its own event
// loop, so the page can change while the question is open.
bool askWithMessageBox(QWidget* parent, const PeopleQuestion& question) {
    QMessageBox box(parent);
    box.setWindowTitle(question.title);
    box.setText(question.title);
    setPlainInformativeText(box, question.message);  // it names the speaker
    box.setTextFormat(Qt::PlainText);
    box.addButton(QMessageBox::Cancel);
    QPushButton* go = box.addButton(question.destructiveTitle, QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == go;
}

// Until the first load has succeeded the count is unknown, so the text says so instead of showing
// a zero. After that, a speaker missing from the map is read as a default-made entry.
QString meetingsText(bool loaded, const SpeakerStatsByID& stats, const QUuid& id) {
    if (!loaded) return QStringLiteral("Loading meetings…");
    return countText(stats.value(id).meetingCount, QStringLiteral("meeting"), QStringLiteral("meetings"));
}

QxCard* card(QWidget* parent) {
    auto* made = new QxCard(24, parent);
    made->contentLayout()->setSpacing(8);
    return made;
}

// Draws the list's section titles ("You", "Unnamed", "Others") where the page's header text
// starts, in the caption font and the secondary colour; speaker rows are widgets of their own.
class SectionTitleDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Speaker items carry their id in UserRole and section titles carry nothing there. The
        // same test tells the two apart in sectionTitles and sectionNames, so a title must never
        // be given UserRole data.
        if (!index.data(Qt::UserRole).isNull()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QFont font = QxTheme::font(QxFont::caption);
        // Only the left and right edges move in, so a long title is elided at the page inset
        // instead of running to the edge of the list.
        const QRect area = option.rect.adjusted(QxPageHeader::pageInset, 0, -QxPageHeader::pageInset, 0);
        painter->save();
        painter->setFont(font);
        painter->setPen(QxTheme::shared()->color(QxColor::textSecondary));
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        area.width()));
        painter->restore();
    }
};

}  // namespace

SpeakerLibraryView::SpeakerLibraryView(SpeakerLibraryEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    // The caller may supply its own way to ask. From here on ask is set, so the request methods
    // call it without a check.
    if (!environment_.ask) environment_.ask = askWithMessageBox;
    fillWithThemeBackground(this);

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    page->addWidget(splitter);

    auto* left = new QWidget(splitter);
    left->setMinimumWidth(260);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    auto* header = new QxPageHeader(QStringLiteral("People"), QStringLiteral("Name voices for future meetings."),
                                    nullptr, left);
    header->setContentsMargins(QxPageHeader::pageMargins());
    leftColumn->addWidget(header);
    leftColumn->addWidget(new QxDivider(left));
    leftStack_ = new QStackedWidget(left);
    list_ = new QListWidget(leftStack_);
    list_->setObjectName(QStringLiteral("speakerList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view does not take ownership of a delegate, so the list is also made its parent and
    // deletes it.
    list_->setItemDelegate(new SectionTitleDelegate(list_));
    // The list must be page 0 and the empty state page 1: renderList and showsEmptyState use these
    // indexes as plain numbers.
    leftStack_->addWidget(list_);
    auto* empty = new QWidget(leftStack_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new QxSymbol(QStringLiteral("person.wave.2"), QxColor::borderStrong, 24, empty), 0,
                           Qt::AlignHCenter);
    emptyColumn->addWidget(new QxLabel(QStringLiteral("No people yet."), QxFont::label, QxColor::textSecondary, empty),
                           0, Qt::AlignHCenter);
    // Only a name given to a voice makes a person: say where that is done.
    auto* emptyHint = new QxLabel(QStringLiteral("People appear here once you name a voice: tag a statement in a "
                                                 "meeting's transcript, or answer Who Was Speaking? after a meeting."),
                                  QxFont::caption, QxColor::textTertiary, empty);
    emptyHint->setWordWrap(true);
    emptyHint->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyHint);
    emptyColumn->addStretch(1);
    leftStack_->addWidget(empty);
    leftColumn->addWidget(leftStack_, 1);

    rightStack_ = new QStackedWidget(splitter);
    auto* placeholder = new QWidget(rightStack_);
    auto* placeholderColumn = new QVBoxLayout(placeholder);
    placeholderColumn->setSpacing(16);
    placeholderColumn->addStretch(1);
    placeholderColumn->addWidget(new QxSymbol(QStringLiteral("person.wave.2"), QxColor::borderStrong, 40, placeholder),
                                 0, Qt::AlignHCenter);
    placeholderColumn->addWidget(
        new QxLabel(QStringLiteral("Select a person"), QxFont::heading, QxColor::textSecondary, placeholder), 0,
        Qt::AlignHCenter);
    placeholderColumn->addStretch(1);
    // The placeholder has to be added before buildDetail adds the detail page. That makes them
    // pages 0 and 1, which renderDetail and showsPlaceholder count on.
    rightStack_->addWidget(placeholder);
    buildDetail();
    splitter->addWidget(left);
    splitter->addWidget(rightStack_);
    // Extra width goes to index 1, the detail side, when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 600});

    auto* overlay = new ErrorOverlay(this);
    overlay->hide();
    // Only the label is kept. The overlay around it is reached as its parent widget, so the label
    // must stay a direct child of the overlay.
    errorBanner_ = overlay->label;

    // An empty selection is ignored here, so losing the highlight does not close the detail page.
    // The page drops its speaker only through selectSpeaker with an unknown id, a deletion, or
    // speakersChanged.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        if (!selected.isEmpty()) selectSpeaker(QUuid::fromString(selected.front()->data(Qt::UserRole).toString()));
    });
    // Single shot, because tick decides for itself whether another wait is needed.
    statsRefreshTimer_.setSingleShot(true);
    connect(&statsRefreshTimer_, &QTimer::timeout, this, &SpeakerLibraryView::tick);
    connect(StoreNotifications::shared(), &StoreNotifications::didSave, this, &SpeakerLibraryView::scheduleStatsRefresh);

    // Without a model context there is no query; speakers() is then empty and the page shows its
    // empty state.
    if (const auto context = mainContext()) {
        FetchDescriptor<Speaker> all;
        // Most recently seen first; this is the order in which groupSpeakers receives the
        // speakers.
        all.sortBy = {Speaker::Fields::lastSeen.descending()};
        query_ = std::make_unique<LiveQuery<Speaker>>(context, all);
        connect(query_.get(), &LiveQueryBase::changed, this, &SpeakerLibraryView::speakersChanged);
    }
    // Draws the first state by hand, which also covers the case with no query. The rows read
    // "Loading meetings…" until the load started below reports back.
    speakersChanged();
    appearanceLoad_ = std::make_shared<Cancellation>();
    runStatsLoad(appearanceLoad_);
    autoMatchContacts();
}

// Tells work still under way that its result is no longer wanted. The loads and the contact
// matching hold their own reference to a token, so it outlives the page and can still be checked.
SpeakerLibraryView::~SpeakerLibraryView() {
    for (const auto& token : {appearanceLoad_, refreshLoad_, autoMatchCancellation_}) {
        if (token) token->cancel();
    }
}

// The container is asked for on each call and not stored. Null means that there is no container
// provider or no container, and callers have to handle it.
std::shared_ptr<ModelContext> SpeakerLibraryView::mainContext() const {
    const auto container = environment_.container ? environment_.container() : nullptr;
    return container ? container->mainContext() : nullptr;
}

std::vector<std::shared_ptr<Speaker>> SpeakerLibraryView::speakers() const {
    return query_ ? query_->results() : std::vector<std::shared_ptr<Speaker>>{};
}

// Creates the detail widgets once; the render methods only refill them. Connections are made at
// the end, when the widgets used in the handlers exist.
void SpeakerLibraryView::buildDetail() {
    auto* scroll = new QScrollArea(rightStack_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto* detail = new QWidget(scroll);
    detail->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    auto* headerRow = new QHBoxLayout();
    headerRow->setSpacing(12);
    detailAvatar_ = new SpeakerAvatar(48, 28, environment_.contactsCache, detail);
    headerRow->addWidget(detailAvatar_, 0, Qt::AlignVCenter);
    auto* nameColumn = new QVBoxLayout();
    nameColumn->setSpacing(4);
    auto* nameRow = new QHBoxLayout();
    nameField_ = new QLineEdit(detail);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(QStringLiteral("Name"));
    nameField_->setFrame(false);
    nameField_->setFont(QxTheme::font(QxFont::heading));
    nameRow->addWidget(nameField_, 1);
    saveButton_ = new QxButton(QStringLiteral("Save"), QxButton::Style::primary, detail);
    nameRow->addWidget(saveButton_);
    nameColumn->addLayout(nameRow);
    auto* meRow = new QHBoxLayout();
    meRow->setSpacing(8);
    yourVoice_ = new QxLabel(QStringLiteral("Your voice"), QxFont::caption, QxColor::accent, detail);
    // Both are links in the accent colour, so they read as something to press beside the plain
    // "Your voice".
    notMe_ = makeSymbolButton(QString(), QStringLiteral("Not me"), QxFont::caption, QxColor::accent, detail);
    notMe_->setObjectName(QStringLiteral("notMeButton"));
    notMe_->setToolTip(QStringLiteral("Remove the \"me\" designation. The \"This is me\" link will reappear on the "
                                      "other speakers."));
    thisIsMe_ = makeSymbolButton(QString(), QStringLiteral("This is me"), QxFont::caption, QxColor::accent, detail);
    thisIsMe_->setObjectName(QStringLiteral("thisIsMeButton"));
    thisIsMe_->setToolTip(QStringLiteral("Mark this speaker as you — summaries and digests will address you in the "
                                         "second person"));
    meRow->addWidget(yourVoice_);
    meRow->addWidget(notMe_);
    meRow->addWidget(thisIsMe_);
    meRow->addStretch(1);
    nameColumn->addLayout(meRow);
    headerRow->addLayout(nameColumn, 1);
    auto* trash = makeSymbolButton(QStringLiteral("trash"), QString(), QxFont::body, QxColor::textSecondary, detail);
    trash->setObjectName(QStringLiteral("deleteButton"));
    trash->setToolTip(QStringLiteral("Delete speaker"));
    trash->setAccessibleName(QStringLiteral("Delete speaker"));
    headerRow->addWidget(trash, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);

    auto* contactCard = card(detail);
    // The handler reads selectedSpeaker_ when a contact is picked, not when the section is built,
    // so the link goes to the speaker selected at that moment.
    contactSection_ = new ContactLinkSection(
        environment_.contacts, [this](const ContactMatch& match) { linkContact(match, selectedSpeaker_); },
        contactCard);
    contactCard->contentLayout()->addWidget(contactSection_);
    column->addWidget(contactCard);

    // Only what lies inside cards_ is thrown away and rebuilt by renderCards. The name field and
    // the contact section stand outside it, so typed text and an open search survive a redraw.
    cards_ = new QWidget(detail);
    cardsLayout_ = new QVBoxLayout(cards_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(24);
    column->addWidget(cards_);
    column->addStretch(1);
    scroll->setWidget(detail);
    rightStack_->addWidget(scroll);

    // textChanged also fires when code sets the text, so the Save button is judged again after a
    // new selection, a contact link or a deletion.
    connect(nameField_, &QLineEdit::textChanged, this, [this] { saveButton_->setVisible(showsSaveButton()); });
    connect(nameField_, &QLineEdit::returnPressed, this, [this] { renameSpeaker(selectedSpeaker_); });
    connect(saveButton_, &QxButton::clicked, this, [this] { renameSpeaker(selectedSpeaker_); });
    connect(notMe_, &QPushButton::clicked, this, [this] { unmarkCurrentUser(selectedSpeaker_); });
    connect(thisIsMe_, &QPushButton::clicked, this, [this] { markAsCurrentUser(selectedSpeaker_); });
    connect(trash, &QPushButton::clicked, this, &SpeakerLibraryView::requestDelete);
}

QStringList SpeakerLibraryView::sectionTitles() const {
    QStringList titles;
    for (int i = 0; i < list_->count(); ++i) {
        if (list_->item(i)->data(Qt::UserRole).isNull()) titles << list_->item(i)->text();
    }
    return titles;
}

// Walks the flat list and switches at each title. With the items You, Ann, Others, Bob, Cy, asking
// for "Others" gives Bob and Cy; a title that is not there gives an empty list.
QStringList SpeakerLibraryView::sectionNames(const QString& title) const {
    QStringList names;
    bool inSection = false;
    for (int i = 0; i < list_->count(); ++i) {
        const QListWidgetItem* item = list_->item(i);
        if (item->data(Qt::UserRole).isNull()) {
            inSection = item->text() == title;
        } else if (inSection) {
            names << item->data(kNameRole).toString();
        }
    }
    return names;
}

QString SpeakerLibraryView::rowMeetingsText(const QUuid& speakerID) const {
    return meetingsText(hasLoadedSpeakerStats_, speakerStats_, speakerID);
}

// An id that matches no speaker, a null id included, clears the selection and brings back the
// placeholder.
void SpeakerLibraryView::selectSpeaker(const QUuid& id) {
    std::shared_ptr<Speaker> found;
    for (const auto& speaker : speakers()) {
        if (speaker->id() == id) found = speaker;
    }
    // Selecting the same speaker again must change nothing; otherwise setText below would
    // overwrite a name that is being typed.
    if (found == selectedSpeaker_) return;
    // Set before the name field: setText triggers showsSaveButton, which would otherwise compare
    // the new name with the previous speaker's.
    selectedSpeaker_ = found;
    nameField_->setText(found ? found->name() : QString());
    renderList();
    renderDetail();
}

QString SpeakerLibraryView::editingName() const {
    return nameField_->text();
}

void SpeakerLibraryView::setEditingName(const QString& name) {
    nameField_->setText(name);
}

QStringList SpeakerLibraryView::meRowTexts() const {
    QStringList texts;
    for (QWidget* widget : {static_cast<QWidget*>(yourVoice_), static_cast<QWidget*>(notMe_),
                            static_cast<QWidget*>(thisIsMe_)}) {
        // isHidden looks at the widget's own state. isVisible would be false for all three
        // whenever the page itself is not on screen.
        if (!widget->isHidden()) {
            if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        }
    }
    return texts;
}

// The button shows as soon as the text differs from the stored name, also when the field is empty,
// although renameSpeaker then does nothing.
bool SpeakerLibraryView::showsSaveButton() const {
    return selectedSpeaker_ && nameField_->text() != selectedSpeaker_->name();
}

// Looks the value up by its row title, such as "Meetings". It is empty for an unknown title or
// when no speaker is selected.
QString SpeakerLibraryView::statValue(const QString& title) const {
    return statValues_.value(title);
}

bool SpeakerLibraryView::canResetVoiceProfile() const {
    return resetButton_ != nullptr && resetButton_->isEnabled();
}

QStringList SpeakerLibraryView::recentTexts() const {
    return recentTexts_;
}

QStringList SpeakerLibraryView::openActionItemTexts() const {
    return openActionItemTexts_;
}

bool SpeakerLibraryView::showsPlaceholder() const {
    return rightStack_->currentIndex() == 0;
}

bool SpeakerLibraryView::showsEmptyState() const {
    return leftStack_->currentIndex() == 1;
}

// The one way in for errors: it keeps the message, the label and the overlay's visibility in step.
// An empty optional hides the overlay.
void SpeakerLibraryView::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    errorBanner_->setText(errorMessage_.value_or(QString()));
    errorBanner_->parentWidget()->setVisible(errorMessage_.has_value());
    placeErrorBanner();
}

// Has to run again after a change of text or page size, because the overlay is in no layout. Its
// width is the smaller of what the text wants and the page width less 24, but that limit never
// falls below 120. On a page 600 wide a hint of 900 becomes 576; on a page 100 wide the limit is
// 120.
void SpeakerLibraryView::placeErrorBanner() {
    QWidget* overlay = errorBanner_->parentWidget();
    if (!errorMessage_) return;
    const int width = std::min(overlay->sizeHint().width(), std::max(120, this->width() - 24));
    // heightForWidth gives a negative number when the layout has no height that depends on width;
    // the size hint is used then.
    overlay->resize(width, overlay->heightForWidth(width) > 0 ? overlay->heightForWidth(width)
                                                                : overlay->sizeHint().height());
    // Leaves 12 pixels at the left and the bottom: on a page 500 high, an overlay 40 high starts
    // at y = 448. It is raised because it lies over its sibling, the splitter.
    overlay->move(12, height() - overlay->height() - 12);
    overlay->raise();
}

void SpeakerLibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeErrorBanner();
}

// Saves whatever is pending in the main context, not just the caller's change. A failure is shown
// with the caller's label in front and returns false, with no rollback done here. A success also
// clears an earlier error, whichever step had set it.
bool SpeakerLibraryView::saveChanges(const QString& failureLabel) {
    const auto context = mainContext();
    if (!context) {
        setErrorMessage(failureLabel + QStringLiteral(": no model context"));
        return false;
    }
    const auto saved = context->save();
    if (!saved) {
        setErrorMessage(failureLabel + QStringLiteral(": ") + saved.error().description());
        return false;
    }
    setErrorMessage(std::nullopt);
    return true;
}

void SpeakerLibraryView::renameSpeaker(const std::shared_ptr<Speaker>& speaker) {
    if (!speaker) return;
    const QString name = nameField_->text();
    // An empty name is never stored, and an unchanged one causes no save, so Return in an
    // untouched field has no effect.
    if (name.isEmpty() || name == speaker->name()) return;
    speaker->setName(name);
    saveChanges(QStringLiteral("Failed to rename speaker"));
    // Runs after a failed save too, so the page is brought in line with the model objects as they
    // now stand. The redraw comes from the query's changed signal.
    if (query_) query_->refresh();
}

// Keeps at most one current user among the listed speakers. The old mark is removed and the new
// one set before a single save, so no save in between can store two marks or none.
void SpeakerLibraryView::markAsCurrentUser(const std::shared_ptr<Speaker>& speaker) {
    if (!speaker) return;
    for (const auto& other : speakers()) {
        if (other->isCurrentUser() && other->id() != speaker->id()) other->setIsCurrentUser(false);
    }
    speaker->setIsCurrentUser(true);
    if (saveChanges(QStringLiteral("Failed to set current user"))) {
        qCInfo(AppLog::speaker()) << "Marked speaker as the current user";
    }
    if (query_) query_->refresh();
}

// With nobody marked any more, renderDetail offers "This is me" again for whichever speaker is
// selected.
void SpeakerLibraryView::unmarkCurrentUser(const std::shared_ptr<Speaker>& speaker) {
    if (!speaker) return;
    speaker->setIsCurrentUser(false);
    if (saveChanges(QStringLiteral("Failed to unmark current user"))) {
        qCInfo(AppLog::speaker()) << "Unmarked speaker as the current user";
    }
    if (query_) query_->refresh();
}

void SpeakerLibraryView::requestDelete() {
    // The local copy keeps the speaker alive and fixed while the question is open. Even if the
    // selection changes meanwhile, the speaker named in the question is the one deleted.
    const std::shared_ptr<Speaker> speaker = selectedSpeaker_;
    if (!speaker) return;
    const PeopleQuestion question{
        QStringLiteral("Delete Speaker?"),
        QStringLiteral("Delete \"%1\" from your voice library? Their transcripts will remain but won't be attributed.")
            .arg(speaker->name()),
        QStringLiteral("Delete")};
    if (environment_.ask(this, question)) deleteSpeaker(speaker);
}

// Detaches the speaker from the page first, then from its transcripts, then from the service's
// cache, and only then removes it from the context. The transcripts themselves are kept, with no
// speaker and the label "Unknown".
void SpeakerLibraryView::deleteSpeaker(const std::shared_ptr<Speaker>& speaker) {
    if (!speaker) return;
    // Cleared before the field, so that the textChanged handler finds no speaker and hides the
    // Save button.
    selectedSpeaker_.reset();
    nameField_->clear();
    for (const auto& transcript : speaker->transcripts()) {
        transcript->setSpeaker(nullptr);
        transcript->setSpeakerLabel(QStringLiteral("Unknown"));
    }
    if (environment_.speakerID) environment_.speakerID->removeFromCache(speaker->id());
    if (const auto context = mainContext()) context->remove(speaker);
    saveChanges(QStringLiteral("Failed to delete speaker"));
    // With a query, its changed signal redraws the page; without one nothing would, so the two
    // render calls are made directly.
    if (query_) {
        query_->refresh();
    } else {
        renderList();
        renderDetail();
    }
}

void SpeakerLibraryView::requestVoiceProfileReset() {
    const std::shared_ptr<Speaker> speaker = selectedSpeaker_;
    if (!speaker) return;
    // confirmVoiceProfileReset takes its speaker from this member, so it has to be set before the
    // question is asked.
    voiceProfilePendingReset_ = speaker;
    const PeopleQuestion question{
        QStringLiteral("Reset voice profile?"),
        QStringLiteral("Clear all confirmed voice samples for %1? Their name and transcript history stay intact. "
                       "Quorix won't auto-name them again until enough new samples are confirmed.")
            .arg(speaker->name()),
        QStringLiteral("Reset Voice Profile")};
    if (environment_.ask(this, question)) confirmVoiceProfileReset();
    // On Cancel the confirm step never runs, so the pending speaker is dropped here.
    voiceProfilePendingReset_.reset();
}

// Acts only while a reset is pending and clears that state at the end, so a second call does
// nothing. The profile change is left to the speaker service; if there is no service, or it fails
// without a message of its own, a general text is shown.
void SpeakerLibraryView::confirmVoiceProfileReset() {
    if (!voiceProfilePendingReset_) return;
    SpeakerIDService* service = environment_.speakerID;
    if (service == nullptr || !service->resetVoiceProfile(voiceProfilePendingReset_)) {
        const QString message = service != nullptr ? service->errorMessage() : QString();
        setErrorMessage(message.isEmpty() ? QStringLiteral("Failed to reset voice profile") : message);
    }
    voiceProfilePendingReset_.reset();
    if (query_) query_->refresh();
}

void SpeakerLibraryView::linkContact(const ContactMatch& match, const std::shared_ptr<Speaker>& speaker) {
    if (!speaker) return;
    speaker->setName(match.name);
    speaker->setContactIdentifier(match.contactIdentifier);
    // Follows setName, so the field already equals the stored name when textChanged fires and Save
    // stays hidden.
    nameField_->setText(match.name);
    // The search closes only after a good save; on failure it stays open beside the error.
    if (saveChanges(QStringLiteral("Failed to link contact"))) contactSection_->closeSearch();
    if (query_) query_->refresh();
}

// Gathers a burst of saves into one load: each save restarts the full delay, so the load follows
// the last of them. A refresh that is already running is cancelled first, since it may have read
// the store before this save.
void SpeakerLibraryView::scheduleStatsRefresh() {
    if (refreshLoad_) refreshLoad_->cancel();
    // A page nobody sees does not read the store: it loads once when it is shown again.
    if (!isVisible()) {
        statsRefreshDue_.reset();
        statsRefreshTimer_.stop();
        reloadStatsWhenShown_ = true;
        return;
    }
    // The due time comes from the shared clock and the timer only wakes tick, which compares the
    // two before it loads.
    statsRefreshDue_ = Clock::shared()->now().addMSecs(statsRefreshDelayMs);
    statsRefreshTimer_.start(statsRefreshDelayMs);
}

// Handles a wake-up of the refresh timer. With no due time set, as after a completed wait, it does
// nothing.
void SpeakerLibraryView::tick() {
    if (!statsRefreshDue_) return;
    const qint64 remaining = Clock::shared()->now().msecsTo(*statsRefreshDue_);
    if (remaining > 0) {
        // The timer woke before the clock reached the due time. With 40 ms left it waits those 40
        // ms; the cap at the full delay stops a clock that was set back from causing a very long
        // wait, and keeps the number within an int.
        statsRefreshTimer_.start(static_cast<int>(std::min<qint64>(remaining, statsRefreshDelayMs)));
        return;
    }
    statsRefreshDue_.reset();
    // The page may have been hidden during the wait. The load is then left to showEvent.
    if (!isVisible()) {
        reloadStatsWhenShown_ = true;
        return;
    }
    refreshLoad_ = std::make_shared<Cancellation>();
    runStatsLoad(refreshLoad_);
}

void SpeakerLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!reloadStatsWhenShown_) return;
    // Cleared before the load starts, so many saves while hidden cost one load. The first showing
    // loads nothing extra unless a save arrived before it, because the constructor has already
    // started a load.
    reloadStatsWhenShown_ = false;
    refreshLoad_ = std::make_shared<Cancellation>();
    runStatsLoad(refreshLoad_);
}

void SpeakerLibraryView::loadStats() {
    appearanceLoad_ = std::make_shared<Cancellation>();
    runStatsLoad(appearanceLoad_);
}

// Each load keeps its own token in the finished handler. Replacing the member with a new token
// therefore does not revive or stop an older load; only cancelling that older token does. Without
// a container it returns before any signal is sent.
void SpeakerLibraryView::runStatsLoad(std::shared_ptr<Cancellation> token) {
    const auto container = environment_.container ? environment_.container() : nullptr;
    if (!container) return;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    emit statsLoadStarted();
    // The watcher reports through the event loop, also for a computation that is already done,
    // and goes with the page.
    using Result = std::expected<SpeakerStatsByID, SpeakerStatsError>;
    auto* watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher, token, elapsed] {
        watcher->deleteLater();
        // A cancelled load leaves the page untouched and sends no statsLoadFinished, so a listener
        // must not expect one finish for each start.
        if (token->isCancelled()) return;
        const Result result = watcher->result();
        if (result) {
            speakerStats_ = *result;
            hasLoadedSpeakerStats_ = true;
            qCInfo(AppLog::speaker(), "Speaker stats loaded off-main in %lld ms",
                   static_cast<long long>(elapsed->elapsed()));
        } else if (result.error().cancelled) {
            // The loader can also report a cancellation as its result. That is not shown as an
            // error and ends as quietly as the check above.
            return;
        } else {
            setErrorMessage(QStringLiteral("Failed to load speaker stats: ") + result.error().description);
        }
        // Also reached after a failure: earlier figures stay as they were, or the rows go on
        // saying "Loading meetings…" if none has ever loaded.
        renderList();
        renderDetail();
        emit statsLoadFinished();
    });
    // Set after the connection is made, so a computation that finishes at once is not missed.
    watcher->setFuture(SpeakerStatsLoader::computeStatsOffMain(container, token));
}

// Works in three steps: copy the ids and names that need a contact, look them up one at a time,
// then apply the matches in one go. The speakers can change during the lookups, so the last step
// checks each match against the present state. Leaving because of a cancellation sends no
// autoMatchFinished.
QCoro::Task<> SpeakerLibraryView::autoMatchContacts() {
    // The page can be destroyed while the coroutine is suspended, so this guard must be checked
    // after each co_await before a member is used.
    QPointer<SpeakerLibraryView> self(this);
    if (environment_.contacts == nullptr || environment_.contactsCache == nullptr ||
        !environment_.contacts->isAuthorized()) {
        emit autoMatchFinished();
        co_return;
    }
    auto token = std::make_shared<Cancellation>();
    // A later run takes over from one still waiting, which then leaves at its next check.
    if (autoMatchCancellation_) autoMatchCancellation_->cancel();
    autoMatchCancellation_ = token;
    SpeakerContactsCache* cache = environment_.contactsCache;
    std::vector<std::pair<QUuid, QString>> candidates;
    for (const auto& speaker : speakers()) {
        const QString name = speaker->name();
        // Skips speakers who already have a contact, and names that identify nobody. The match is
        // exact in case and includes the space: "Speaker 3" is skipped, while "Speakerman" is
        // looked up.
        if (!speaker->contactIdentifier() && name != QStringLiteral("Unknown") &&
            !name.startsWith(QStringLiteral("Speaker "))) {
            candidates.emplace_back(speaker->id(), name);
        }
    }
    struct Found {
        QUuid speaker;
        QString name;
        QString identifier;
    };
    std::vector<Found> found;
    for (const auto& [id, name] : candidates) {
        if (token->isCancelled()) co_return;
        auto looking = cache->contactIdentifier(name);
        const std::optional<QString> identifier = co_await looking;
        // The page is tested before the token. When the page is gone the coroutine must end
        // without touching any member, the signal included.
        if (self == nullptr || token->isCancelled()) co_return;
        if (identifier) found.push_back({id, name, *identifier});
    }
    if (token->isCancelled()) co_return;
    int linked = 0;
    // Read afresh, because the list from before the lookups may be out of date.
    const auto current = speakers();
    for (const Found& match : found) {
        const auto speaker = std::find_if(current.begin(), current.end(),
                                          [&](const auto& s) { return s->id() == match.speaker; });
        // Drops a match whose speaker was deleted, renamed or linked in the meantime. If "Ann" was
        // looked up and is now "Anna", the contact found for "Ann" is not applied.
        if (speaker == current.end() || (*speaker)->name() != match.name || (*speaker)->contactIdentifier()) continue;
        (*speaker)->setContactIdentifier(match.identifier);
        ++linked;
    }
    // One save covers all the matches. With none there is no save, and so no needless refresh of
    // the figures.
    if (linked > 0) {
        if (saveChanges(QStringLiteral("Failed to save contact matches"))) {
            qCInfo(AppLog::speaker(), "Auto-matched %d speakers to Contacts", linked);
        }
        if (query_) query_->refresh();
    }
    emit autoMatchFinished();
}

// Runs for every change the query reports. It drops a selection that is no longer in the results,
// for instance after a deletion elsewhere, and then redraws. The name field is otherwise left
// alone, so a half-typed name survives a change to another speaker.
void SpeakerLibraryView::speakersChanged() {
    if (selectedSpeaker_) {
        const auto all = speakers();
        const bool present = std::any_of(all.begin(), all.end(), [&](const auto& s) { return s == selectedSpeaker_; });
        if (!present) {
            selectedSpeaker_.reset();
            nameField_->clear();
        }
    }
    renderList();
    renderDetail();
}

// Works in two stages: it rebuilds the rows only when the sequence of titles and ids differs from
// listLayout_, then updates the texts, avatars and selection in place. A rename that keeps a
// speaker's group and position therefore changes one label, while a move from "Unnamed" to
// "Others" rebuilds the rows.
void SpeakerLibraryView::renderList() {
    const auto all = speakers();
    leftStack_->setCurrentIndex(all.empty() ? 1 : 0);
    const SpeakerSections sections = groupSpeakers(all);
    const std::pair<QString, const std::vector<std::shared_ptr<Speaker>>*> groups[] = {
        {QStringLiteral("You"), &sections.you},
        {QStringLiteral("Unnamed"), &sections.unnamed},
        {QStringLiteral("Others"), &sections.others},
    };
    // What the list shows, top to bottom: a section title (null id) or a speaker.
    std::vector<std::pair<QString, QUuid>> layout;
    for (const auto& [title, members] : groups) {
        // An empty group gets no title, so a title is always followed by at least one speaker.
        if (members->empty()) continue;
        layout.emplace_back(title, QUuid());
        for (const auto& speaker : *members) layout.emplace_back(QString(), speaker->id());
    }
    // The selection set below follows selectedSpeaker_. Unblocked, the list would report these
    // changes to selectSpeaker as though the user had clicked.
    const QSignalBlocker blocker(list_);
    if (layout != listLayout_) {
        // Speakers came, went or moved: the rows are laid out again.
        list_->clear();
        // Its entries point at the items and row widgets that clearing the list has just given up,
        // so both must be emptied together.
        listRows_.clear();
        for (const auto& [title, id] : layout) {
            if (id.isNull()) {
                auto* header = new QListWidgetItem(title, list_);
                // With no flags the title can be neither selected nor clicked, so its missing id
                // never reaches selectSpeaker.
                header->setFlags(Qt::NoItemFlags);
                header->setFont(QxTheme::font(QxFont::caption));
                continue;
            }
            auto* item = new QListWidgetItem(list_);
            item->setData(Qt::UserRole, id.toString());
            auto* row = new QWidget(list_);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(8, 4, 8, 4);
            line->setSpacing(12);
            // The three label pointers start as null and are filled in below, before the row is
            // stored in listRows_. The texts stay empty here; the update loop writes them.
            ListRow made{item, row, new SpeakerAvatar(32, 18, environment_.contactsCache, row), nullptr, nullptr, nullptr};
            line->addWidget(made.avatar, 0, Qt::AlignVCenter);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(4);
            made.name = new QxLabel(QString(), QxFont::label, QxColor::textPrimary, row);
            made.name->setWordWrap(true);
            texts->addWidget(made.name);
            auto* facts = new QVBoxLayout();
            facts->setSpacing(0);
            made.meetings = new QxLabel(QString(), QxFont::caption, QxColor::textTertiary, row);
            made.lastSeen = new QxLabel(QString(), QxFont::caption, QxColor::textTertiary, row);
            facts->addWidget(made.meetings);
            facts->addWidget(made.lastSeen);
            texts->addLayout(facts);
            line->addLayout(texts, 1);
            list_->setItemWidget(item, row);
            listRows_.insert(id, made);
        }
        listLayout_ = std::move(layout);
    }
    // Each row shows its speaker as it is now; only what changed is touched.
    for (const auto& speaker : all) {
        const auto found = listRows_.constFind(speaker->id());
        // A speaker that groupSpeakers placed in no group has no row to update.
        if (found == listRows_.constEnd()) continue;
        const ListRow& row = *found;
        const QString name = speaker->name();
        bool resized = false;
        // A new row's label is empty, so the first pass writes the name, the copy under kNameRole
        // and the row height through this same path.
        if (row.name->text() != name) {
            row.name->setText(name);
            row.item->setData(kNameRole, name);
            resized = true;
        }
        const QString meetings = meetingsText(hasLoadedSpeakerStats_, speakerStats_, speaker->id());
        if (row.meetings->text() != meetings) row.meetings->setText(meetings);
        const QString last = QStringLiteral("Last: ") + dates().date(speaker->lastSeen());
        if (row.lastSeen->text() != last) row.lastSeen->setText(last);
        row.avatar->setSpeaker(speaker->isCurrentUser(), speaker->contactIdentifier());
        // A wrapped name can change the row's height, so the hint follows a rename. The second
        // test catches a new row whose speaker has an empty name: no text changed there, but the
        // item still has no size.
        if (resized || !row.item->sizeHint().isValid()) row.item->setSizeHint(row.widget->sizeHint());
        const bool selected = speaker == selectedSpeaker_;
        if (row.item->isSelected() != selected) row.item->setSelected(selected);
    }
}

// Shows the selected speaker or the placeholder. It does not write the name field, because it also
// runs after each load of the figures and would wipe out an edit in progress.
void SpeakerLibraryView::renderDetail() {
    const std::shared_ptr<Speaker> speaker = selectedSpeaker_;
    rightStack_->setCurrentIndex(speaker ? 1 : 0);
    if (!speaker) {
        // The texts kept for the query methods are emptied too, so they do not answer for a
        // speaker who is no longer shown.
        recentTexts_.clear();
        openActionItemTexts_.clear();
        statValues_.clear();
        return;
    }
    detailAvatar_->setSpeaker(speaker->isCurrentUser(), speaker->contactIdentifier());
    saveButton_->setVisible(showsSaveButton());
    const auto all = speakers();
    const bool anyCurrentUser =
        std::any_of(all.begin(), all.end(), [](const auto& s) { return s->isCurrentUser(); });
    yourVoice_->setVisible(speaker->isCurrentUser());
    notMe_->setVisible(speaker->isCurrentUser());
    // Offered only while nobody is marked. If Ann is the current user, her page shows "Your voice"
    // and "Not me", and Bob's shows none of the three.
    thisIsMe_->setVisible(!speaker->isCurrentUser() && !anyCurrentUser);
    renderCards();
}

// Throws the cards away and builds them anew from the speaker and speakerStats_. The lists behind
// statValue, recentTexts and openActionItemTexts are filled in the same pass, so they match what
// is on screen.
void SpeakerLibraryView::renderCards() {
    const std::shared_ptr<Speaker> speaker = selectedSpeaker_;
    while (QLayoutItem* item = cardsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once because the deletion waits for the event loop. It has to wait: a
            // voice profile reset can lead here while the click of the old reset button, which
            // sits in one of these cards, is still being handled.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it does not delete its widget.
        delete item;
    }
    // The old button is about to be deleted, so the pointer must not outlast it.
    resetButton_ = nullptr;
    statValues_.clear();
    recentTexts_.clear();
    openActionItemTexts_.clear();

    auto* stats = card(cards_);
    stats->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Stats"), stats));
    const auto entry = speakerStats_.constFind(speaker->id());
    const bool hasEntry = entry != speakerStats_.constEnd();
    // Before the first successful load a count shows as a dash. Afterwards a speaker without an
    // entry shows 0, so "—" means not known yet and "0" means none found.
    const auto counted = [&](int value) { return hasLoadedSpeakerStats_ ? QString::number(value) : QStringLiteral("—"); };
    const std::pair<QString, QString> lines[] = {
        {QStringLiteral("Meetings"), counted(hasEntry ? entry->meetingCount : 0)},
        {QStringLiteral("Voice samples"), QString::number(speaker->sampleCount())},
        {QStringLiteral("Transcripts"), counted(hasEntry ? entry->transcriptCount : 0)},
        {QStringLiteral("First seen"), dates().date(speaker->firstSeen())},
        {QStringLiteral("Last seen"), dates().dateTime(speaker->lastSeen())},
    };
    for (const auto& [title, value] : lines) {
        statValues_.insert(title, value);
        auto* row = new QHBoxLayout();
        row->addWidget(new QxLabel(title, QxFont::body, QxColor::textSecondary, stats));
        row->addStretch(1);
        auto* shown = new QxLabel(value, QxFont::body, QxColor::textPrimary, stats);
        QFont medium = shown->font();
        medium.setWeight(QFont::Medium);
        shown->setFont(medium);
        row->addWidget(shown);
        stats->contentLayout()->addLayout(row);
        stats->contentLayout()->addWidget(new QxDivider(stats));
    }
    resetButton_ = makeSymbolButton(QStringLiteral("waveform.badge.minus"), QStringLiteral("Reset voice profile"),
                                    QxFont::body, QxColor::textPrimary, stats);
    resetButton_->setObjectName(QStringLiteral("resetVoiceProfile"));
    resetButton_->setToolTip(
        QStringLiteral("Clear confirmed voice samples without deleting the speaker or their transcripts"));
    // With no confirmed samples there is nothing to clear.
    resetButton_->setEnabled(speaker->sampleCount() > 0);
    connect(resetButton_, &QPushButton::clicked, this, &SpeakerLibraryView::requestVoiceProfileReset);
    stats->contentLayout()->addWidget(resetButton_, 0, Qt::AlignLeft);
    cardsLayout_->addWidget(stats);

    // hasEntry is tested first because the iterator may not be read when it stands at the end.
    // Without recent statements the card is left out altogether.
    if (hasEntry && !entry->recent.empty()) {
        auto* recent = card(cards_);
        recent->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Recent Transcripts"), recent));
        for (const RecentSpeakerTranscript& statement : entry->recent) {
            auto* item = new QVBoxLayout();
            item->setSpacing(2);
            item->addWidget(new QxLabel(dates().dateTime(statement.startTime), QxFont::caption, QxColor::textTertiary,
                                        recent));
            auto* text = new QxLabel(statement.text, QxFont::body, QxColor::textPrimary, recent);
            text->setWordWrap(true);
            item->addWidget(text);
            recent->contentLayout()->addLayout(item);
            recentTexts_ << statement.text;
        }
        cardsLayout_->addWidget(recent);
    }

    std::vector<std::shared_ptr<ActionItem>> open;
    // Completed items are filtered out before the card is made, so a speaker with only finished
    // items gets no empty card.
    for (const auto& item : speaker->actionItems()) {
        if (!item->isCompleted()) open.push_back(item);
    }
    if (!open.empty()) {
        auto* items = card(cards_);
        items->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Open Action Items"), items));
        for (const auto& item : open) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            row->addWidget(new QxSymbol(QStringLiteral("square"), QxColor::textSecondary, 12, items), 0, Qt::AlignTop);
            auto* text = new QxLabel(item->text(), QxFont::body, QxColor::textPrimary, items);
            text->setWordWrap(true);
            row->addWidget(text, 1);
            items->contentLayout()->addLayout(row);
            openActionItemTexts_ << item->text();
        }
        cardsLayout_->addWidget(items);
    }
}

}  // namespace quorix

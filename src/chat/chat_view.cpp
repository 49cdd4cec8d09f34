/*
 * Builds the chat page and keeps it in step with the stored conversation, the chat service and the
 * provider key check. The constructor assembles the widgets once, then connects the sources of
 * change: a live query on the stored turns leads to rebuildRows, while service signals, composer
 * edits and key check answers lead to refreshState. refreshState derives what is shown and enabled
 * from the rows, the service and hasAnyLLMKey_. A send hands text to the service and adds no row
 * here, because a turn appears only once the live query reports it. The key check runs on a pool
 * thread each time the page is shown, and a generation counter drops answers that a newer check
 * has overtaken.
 */
#include "chat/chat_view.h"

#include "chat/chat_composer.h"
#include "chat/chat_message_row.h"
#include "chat/chat_service.h"
#include "chat/chat_surface.h"
#include "chat/provider_key_check.h"
#include "core/app_settings.h"
#include "core/pool_task.h"
#include "model/chat_message.h"
#include "model/live_query.h"
#include "shell/qx_button.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorix {

namespace {

// Shared by the header, the empty state, the conversation and the composer, so their edges line
// up.
constexpr int columnWidth = 720;

// A strip filled with one colour token (at an opacity), across the page's width.
class FilledStrip : public QWidget {
public:
    // The strip stores the colour token, not a resolved colour. An appearance change therefore
    // needs only a repaint, and using the strip as the connection's context ends the connection
    // when the strip is destroyed.
    FilledStrip(QxColor color, double opacity, QWidget* parent = nullptr) : QWidget(parent), color_(color), opacity_(opacity) {
        QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), qxWithOpacity(QxTheme::shared()->color(color_), opacity_));
    }

private:
    QxColor color_;
    double opacity_;
};

// A one-pixel rule that spans its parent's width and follows the theme like any other strip.
QWidget* divider(QWidget* parent) {
    auto* line = new FilledStrip(QxColor::divider, 1.0, parent);
    line->setFixedHeight(1);
    return line;
}

// `content` in a column at most 720 pixels wide, centred in the page.
QWidget* centredColumn(QWidget* content, QWidget* parent) {
    // Takes ownership of content by moving it into a new holder, so callers may create content
    // without a parent. The returned holder, not content, is what goes into a layout or a stack.
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(QxPageHeader::pageInset, 0, QxPageHeader::pageInset, 0);
    // The side stretches have factor 0 and content has factor 1, so content grows first and the
    // sides share only what is left beyond its maximum. With 800 pixels inside the margins,
    // content gets 720 and each side 40; with 600, content gets all 600.
    row->addStretch(0);
    content->setParent(holder);
    content->setMaximumWidth(columnWidth);
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    row->addWidget(content, 1);
    row->addStretch(0);
    return holder;
}

// The send button: the "arrow.up.circle.fill" symbol, 28 pixels, in the accent colour while a send
// is possible and the strong border colour otherwise.
class SendButton : public QAbstractButton {
public:
    // The 32-pixel square leaves 2 pixels around the 28-pixel symbol on each side, which is the
    // offset used when drawing it.
    explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Send"));
        QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor color = QxTheme::shared()->color(isEnabled() ? QxColor::accent : QxColor::borderStrong);
        // The pixmap is requested at the screen's pixel ratio so the symbol stays sharp on scaled
        // displays.
        const QPixmap symbol = QxIcons::pixmap(QStringLiteral("arrow.up.circle.fill"), color, 28, devicePixelRatioF());
        painter.drawPixmap(QPoint(2, 2), symbol);
    }
    // The symbol's colour depends on isEnabled(), so a change of that state has to bring a
    // repaint.
    void changeEvent(QEvent* event) override {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::EnabledChange) update();
    }
};

// A suggestion chip: its text in the label font on a bordered surface, 16 by 8 pixels of padding.
class ChipButton : public QAbstractButton {
public:
    ChipButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setFont(QxTheme::font(QxFont::label));
        setCursor(Qt::PointingHandCursor);
        QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { update(); });
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Adds the padding on both sides: a text 100 wide and 14 high gives 132 by 30. The 32 and
        // 16 must stay twice the insets used when the text is painted, or the text no longer fits
        // its area.
        return {metrics.horizontalAdvance(text()) + 32, metrics.height() + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset puts the centre of the one-pixel border in the middle of a pixel,
        // so the straight edges are drawn crisp and the border is not cut off at the widget's
        // edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, QxTheme::shared()->color(QxColor::surface));
        painter.setPen(QPen(QxTheme::shared()->color(QxColor::border), 1));
        painter.drawPath(shape);
        painter.setPen(QxTheme::shared()->color(QxColor::textPrimary));
        painter.setFont(font());
        painter.drawText(rect().adjusted(16, 8, -16, -8), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// A small turning arc, for as long as it is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(12, 12);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // 30 degrees every 80 milliseconds makes a full turn in 12 steps, about 0.96 seconds.
            // The modulo keeps the angle within 0 to 330.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so a hidden spinner causes no wakeups.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QxTheme::shared()->color(QxColor::textSecondary), 1.5, Qt::SolidLine, Qt::RoundCap));
        // QPainter counts angles in sixteenths of a degree, with positive values going
        // counter-clockwise. The negative start angle makes the three-quarter arc turn clockwise.
        painter.drawArc(QRectF(1.5, 1.5, 9, 9), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// A row of a symbol and a caption on a filled strip.
QWidget* noticeStrip(const QString& symbol, QxColor symbolColor, QxLabel* text, QxColor fill, double opacity, QWidget* parent) {
    // Adopts the label passed in, so callers create it without a parent and may keep a pointer to
    // it for as long as the strip lives.
    auto* strip = new FilledStrip(fill, opacity, parent);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(24, 8, 24, 8);
    row->setSpacing(8);
    auto* icon = new QLabel(strip);
    icon->setPixmap(QxIcons::pixmap(symbol, QxTheme::shared()->color(symbolColor), 14, strip->devicePixelRatioF()));
    // Unlike the strip's fill, the icon is a pixmap with its colour baked in, so it has to be
    // rendered again when the appearance changes.
    QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, icon, [icon, symbol, symbolColor] {
        icon->setPixmap(QxIcons::pixmap(symbol, QxTheme::shared()->color(symbolColor), 14, icon->devicePixelRatioF()));
    });
    row->addWidget(icon, 0, Qt::AlignTop);
    text->setParent(strip);
    text->setWordWrap(true);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text, 1);
    return strip;
}

}  // namespace

// The order of the body matters: the header, the stack and the composer block create the widgets
// that applyTheme and refreshState dereference without a null check, so those run last. The
// service is held by reference and must outlive the page.
ChatView::ChatView(ChatService& service, std::shared_ptr<ModelContext> context, KeychainReader keychain,
                   QString contextDirectory, QWidget* parent)
    : QWidget(parent),
      service_(service),
      context_(std::move(context)),
      keychain_(std::move(keychain)),
      contextDirectory_(std::move(contextDirectory)),
      folderOpener_([](const QUrl& folder) { QDesktopServices::openUrl(folder); }) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(buildHeader());
    page->addWidget(divider(this));

    body_ = new QStackedWidget(this);
    body_->addWidget(buildEmptyState());
    scroll_ = new QScrollArea(body_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->viewport()->setAutoFillBackground(false);
    // Created without a parent, because centredColumn moves it into a holder and the scroll area
    // then owns that holder.
    auto* rowsHolder = new QWidget();
    rowsHolder->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHolder);
    rowsLayout_->setContentsMargins(0, 16, 0, 16);
    rowsLayout_->setSpacing(12);
    thinking_ = new ChatSurface(QxColor::surface, std::nullopt, rowsHolder);
    auto* thinkingRow = new QHBoxLayout(thinking_);
    thinkingRow->setContentsMargins(12, 8, 12, 8);
    thinkingRow->setSpacing(8);
    thinkingRow->addWidget(new Spinner(thinking_));
    thinkingRow->addWidget(new QxLabel(QStringLiteral("Thinking…"), QxFont::caption, QxColor::textSecondary, thinking_));
    thinking_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The thinking indicator and the stretch are the last two layout items. Message rows are
    // inserted before them by index, so the indicator stays below the newest turn and a short
    // conversation stays at the top.
    rowsLayout_->addWidget(thinking_, 0, Qt::AlignLeft);
    rowsLayout_->addStretch(1);
    scroll_->setWidget(centredColumn(rowsHolder, nullptr));
    // The conversation lies on the page background (a scroll area fills its content by default).
    scroll_->widget()->setAutoFillBackground(false);
    // The newest turn stays in view: the view follows the bottom whenever its content grows or shrinks.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { scroll_->verticalScrollBar()->setValue(maximum); });
    body_->addWidget(scroll_);
    page->addWidget(body_, 1);
    page->addWidget(divider(this));
    page->addWidget(buildComposerBlock());

    if (context_) {
        // Rows with the role "tool" are filtered out, so tool calls in the stored history never
        // become visible turns.
        FetchDescriptor<ChatMessage> visible(ChatMessage::Fields::role.in(QList<QString>{QStringLiteral("user"), QStringLiteral("assistant")}),
                                             {ChatMessage::Fields::createdAt.ascending()});
        messages_ = std::make_unique<LiveQuery<ChatMessage>>(context_, visible);
        connect(messages_.get(), &LiveQueryBase::changed, this, [this] { rebuildRows(); });
    }
    connect(&service_, &ChatService::isRespondingChanged, this, [this] { refreshState(); });
    connect(&service_, &ChatService::errorMessageChanged, this, [this] { refreshState(); });
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { applyTheme(); });
    applyTheme();
    // The first fill does not wait for a change signal. It also runs without a store, where it
    // leaves no rows and so selects the empty state.
    rebuildRows();
}

// A palette holds resolved colours, so it has to be set again on each appearance change. Both
// widgets must exist before the first call.
void ChatView::applyTheme() {
    // The standard widgets on the page take the tokens' text colours whatever the application palette is.
    for (QWidget* widget : {static_cast<QWidget*>(composer_), static_cast<QWidget*>(disclosure_)}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, QxTheme::shared()->color(QxColor::textPrimary));
        palette.setColor(QPalette::ButtonText, QxTheme::shared()->color(QxColor::textSecondary));
        palette.setColor(QPalette::WindowText, QxTheme::shared()->color(QxColor::textSecondary));
        widget->setPalette(palette);
    }
    update();
}

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// LiveQuery type, which the header only declares.
ChatView::~ChatView() = default;

QWidget* ChatView::buildHeader() {
    auto* header = new QWidget(this);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, QxPageHeader::pageInset, 0, 12);
    column->setSpacing(6);
    clearButton_ = new QxButton(QStringLiteral("Clear…"), QxButton::Style::secondary);
    connect(clearButton_, &QAbstractButton::clicked, this, &ChatView::askToClear);
    column->addWidget(new QxPageHeader(QStringLiteral("Ask AI"),
                                       QStringLiteral("This chat changes how every summary and digest is written."),
                                       clearButton_, header));
    // A placeholder until the first key check answers and puts the active provider's name here.
    providerLabel_ = new QxLabel(QStringLiteral("your LLM"), QxFont::caption, QxColor::textSecondary, header);
    column->addWidget(providerLabel_);

    auto* toggle = new QToolButton(header);
    toggle->setText(QStringLiteral("Context"));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setFont(QxTheme::font(QxFont::caption));
    disclosure_ = toggle;
    column->addWidget(toggle, 0, Qt::AlignLeft);
    disclosed_ = new QWidget(header);
    auto* disclosedRow = new QHBoxLayout(disclosed_);
    disclosedRow->setContentsMargins(16, 0, 0, 0);
    openFolder_ = new QxButton(QStringLiteral("Open context folder"), QxButton::Style::ghost, disclosed_);
    connect(openFolder_, &QAbstractButton::clicked, this, &ChatView::openContextFolder);
    disclosedRow->addWidget(openFolder_);
    disclosedRow->addStretch(1);
    // Starts hidden to match the unchecked toggle and its right-pointing arrow. The toggled
    // handler then keeps the arrow and the visibility together.
    disclosed_->setVisible(false);
    column->addWidget(disclosed_);
    connect(toggle, &QToolButton::toggled, this, [this, toggle](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        disclosed_->setVisible(open);
    });
    return centredColumn(header, this);
}

QWidget* ChatView::buildEmptyState() {
    auto* empty = new QWidget();
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(8);
    auto* lead = new QxLabel(QStringLiteral("Tell me about yourself, and give me feedback on the summaries I write."),
                             QxFont::body, QxColor::textPrimary, empty);
    lead->setWordWrap(true);
    auto* detail = new QxLabel(QStringLiteral("Whatever you share here is saved to your context and applied to every meeting "
                                              "summary and digest from now on. The more I know about you and how you want "
                                              "things written, the sharper they get."),
                               QxFont::caption, QxColor::textSecondary, empty);
    detail->setWordWrap(true);
    column->addWidget(lead);
    column->addWidget(detail);
    column->addSpacing(12);
    for (const QString& suggestion : {QStringLiteral("Here's what I do and who's usually in my meetings:"),
                                      QStringLiteral("Make summaries shorter"),
                                      QStringLiteral("Don't turn discussion into action items")}) {
        auto* chip = new ChipButton(suggestion, empty);
        // A chip replaces whatever is in the composer and does not send, so the user can finish or
        // edit the text first. composer_ is still null while this runs, but it is read only on a
        // click, after the composer block has been built.
        connect(chip, &QAbstractButton::clicked, this, [this, suggestion] {
            composer_->setPlainText(suggestion);
            composer_->moveCursor(QTextCursor::End);
            composer_->setFocus();
        });
        chips_.append(chip);
        column->addWidget(chip, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    // Keeps the outer holder rather than the inner widget, because the holder is the page added to
    // the stack and the one setCurrentWidget must be given.
    emptyState_ = centredColumn(empty, nullptr);
    return emptyState_;
}

QWidget* ChatView::buildComposerBlock() {
    auto* block = new FilledStrip(QxColor::surfaceSunken, 1.0, this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Made without a parent, since noticeStrip adopts it. The pointer is kept so refreshState can
    // change the message.
    errorLabel_ = new QxLabel(QString(), QxFont::caption, QxColor::textPrimary);
    errorBanner_ = noticeStrip(QStringLiteral("exclamationmark.triangle.fill"), QxColor::warning, errorLabel_, QxColor::warning,
                               0.12, block);
    // At most three lines of the message show.
    errorLabel_->setMaximumHeight(QFontMetrics(errorLabel_->font()).lineSpacing() * 3);
    column->addWidget(errorBanner_);
    noKeyNotice_ = noticeStrip(QStringLiteral("key.fill"), QxColor::textSecondary,
                               new QxLabel(QStringLiteral("Add your API key in Settings → AI & Transcription to chat."),
                                           QxFont::caption, QxColor::textSecondary),
                               QxColor::surfaceMuted, 1.0, block);
    column->addWidget(noKeyNotice_);

    auto* input = new QWidget();
    auto* row = new QHBoxLayout(input);
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(8);
    auto* field = new ChatSurface(QxColor::surface, QxColor::border, input);
    auto* fieldLayout = new QVBoxLayout(field);
    fieldLayout->setContentsMargins(1, 1, 1, 1);
    composer_ = new ChatComposer(field);
    fieldLayout->addWidget(composer_);
    // Bottom alignment keeps the field and the send button on the same lower edge when their
    // heights differ.
    row->addWidget(field, 1, Qt::AlignBottom);
    sendButton_ = new SendButton(input);
    row->addWidget(sendButton_, 0, Qt::AlignBottom);
    column->addWidget(centredColumn(input, block));

    // The button and the keyboard shortcut share one slot, so the same checks apply to both.
    connect(sendButton_, &QAbstractButton::clicked, this, &ChatView::sendComposerText);
    connect(composer_, &ChatComposer::sendRequested, this, &ChatView::sendComposerText);
    // Each edit can turn an empty text into a sendable one or back, which changes the send
    // button's state. This is connected only after the button exists, because refreshState uses
    // it.
    connect(composer_, &QPlainTextEdit::textChanged, this, [this] { refreshState(); });
    return block;
}

QString ChatView::providerLabelText() const { return providerLabel_->text(); }

// Text of only spaces or line breaks counts as empty. The three conditions match those in
// sendComposerText, and a change to one belongs in the other.
bool ChatView::canSend() const {
    return !composer_->toPlainText().trimmed().isEmpty() && !service_.isResponding() && hasAnyLLMKey_;
}

void ChatView::sendComposerText() {
    const QString text = composer_->toPlainText().trimmed();
    // Checked again here because the shortcut and direct callers do not pass through the button's
    // enabled state. A refused send leaves the draft in place.
    if (text.isEmpty() || service_.isResponding() || !hasAnyLLMKey_) {
        return;
    }
    // The text has already been copied. Clearing emits textChanged, which runs refreshState before
    // the service is called.
    composer_->clear();
    // Not awaited: the service reports through its rows, isResponding and errorMessage.
    service_.send(text);
}

void ChatView::rebuildRows() {
    // A message keeps its row while its role and text stay the same: only new or changed turns
    // are rendered again.
    QHash<QUuid, RenderedRow> kept;
    // This only takes the widgets out of the layout. They stay alive, and each is either inserted
    // again below or deleted at the end.
    for (QWidget* row : rows_) rowsLayout_->removeWidget(row);
    rows_.clear();
    if (messages_) {
        int index = 0;
        for (const std::shared_ptr<ChatMessage>& message : messages_->results()) {
            const QString role = message->role();
            const QString text = message->text();
            // take() moves the entry out of rendered_, so whatever remains there after the loop
            // belongs to messages that are gone. An id not seen before gives an entry with a null
            // row.
            RenderedRow rendered = rendered_.take(message->id());
            if (!rendered.row || rendered.role != role || rendered.text != text) {
                // Deleting a null row does nothing, so new and changed messages share this path.
                // With three turns of which only the last has new text, two widgets are reused and
                // one is built.
                delete rendered.row;
                rendered = {role, text, new ChatMessageRow(role, text)};
            }
            // The running index places the rows from 0 upward in query order, ahead of the
            // indicator and the stretch.
            rowsLayout_->insertWidget(index++, rendered.row);
            rows_.append(rendered.row);
            kept.insert(message->id(), std::move(rendered));
        }
    }
    // Removes the rows of messages no longer in the results, for example all of them after the
    // history is cleared.
    for (const RenderedRow& gone : std::as_const(rendered_)) delete gone.row;
    rendered_ = std::move(kept);
    // Comes last because the choice of page and the clear button depend on the new rows_.
    refreshState();
}

// Can be called at any time and as often as needed, since it computes everything from current
// values. Code that changes rows_, hasAnyLLMKey_ or the service's state must lead here, or the
// page shows the old state.
void ChatView::refreshState() {
    const bool responding = service_.isResponding();
    body_->setCurrentWidget(rows_.isEmpty() ? emptyState_ : static_cast<QWidget*>(scroll_));
    // The indicator lives on the conversation page, so it is on screen only when that page is the
    // current one.
    thinking_->setVisible(responding);
    clearButton_->setEnabled(!rows_.isEmpty() && !responding);
    // Typing is blocked during a reply and without a key, but a draft already in the composer is
    // kept.
    composer_->setEnabled(!responding && hasAnyLLMKey_);
    sendButton_->setEnabled(canSend());
    noKeyNotice_->setVisible(!hasAnyLLMKey_);
    const std::optional<QString> error = service_.errorMessage();
    errorLabel_->setText(error.value_or(QString()));
    // The banner follows whether a message is present, not whether it has text: an absent message
    // hides it, and an empty one would still show it.
    errorBanner_->setVisible(error.has_value());
}

void ChatView::askToClear() {
    // A non-null pointer means the dialog is open, so a second request is ignored instead of
    // stacking another dialog.
    if (confirmation_) return;
    confirmation_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear this conversation?"),
                                    QStringLiteral("Clear this conversation?"), QMessageBox::NoButton, this);
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setInformativeText(
        QStringLiteral("This deletes the entire chat history. Your context files (soul, preferences) are not affected."));
    QPushButton* clear = confirmation_->addButton(QStringLiteral("Clear conversation"), QMessageBox::DestructiveRole);
    confirmation_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Runs however the dialog closes. The clicked button is read before the dialog is given up,
    // deleteLater is used because this is the dialog's own signal, and the pointer is reset before
    // the history is cleared so a later request can open a new dialog.
    connect(confirmation_, &QMessageBox::finished, this, [this, clear] {
        const bool confirmed = confirmation_->clickedButton() == clear;
        confirmation_->deleteLater();
        confirmation_ = nullptr;
        if (confirmed) service_.clearHistory();
    });
    // open() returns at once and does not block the caller, which is why the outcome is handled in
    // the finished handler.
    confirmation_->open();
}

void ChatView::openContextFolder() {
    // Creates the folder and any missing parents, and changes nothing if it already exists, so the
    // file manager can be sent there before any context file has been written.
    QDir().mkpath(contextDirectory_);
    folderOpener_(QUrl::fromLocalFile(contextDirectory_));
}

// Checks on every showing, so a key added or removed while the page was hidden is noticed when the
// user returns.
void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    runKeyCheck();
}

void ChatView::runKeyCheck() {
    // Each check takes a new number. If the page is shown twice quickly, checks 1 and 2 both run,
    // and a late answer from 1 no longer matches the counter at 2.
    const int generation = ++keyCheckGeneration_;
    QFuture<ProviderKeyCheck> answer =
        runOnPool([read = keychain_] { return checkProviderKeys(read, *AppSettings::openStore()); });
    // Passing this as context runs the continuation on the page's thread, where widgets may be
    // changed, and drops it if the page is destroyed first.
    answer.then(this, [this, generation](const ProviderKeyCheck& check) {
        // An overtaken answer changes nothing and emits no keyCheckFinished, so only the newest
        // check reports.
        if (generation != keyCheckGeneration_) return;
        // The flag starts as true, so the missing-key notice does not appear before the first
        // answer.
        hasAnyLLMKey_ = check.hasAnyKey;
        providerLabel_->setText(providerDisplayName(check.activeProvider));
        refreshState();
        emit keyCheckFinished();
    });
}

// Paints the page's background token under the children. applyTheme ends with update(), which
// brings this repaint after an appearance change.
void ChatView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QxTheme::shared()->color(QxColor::background)); }

}  // namespace quorix

/*
 * Builds the window's side column: a search field, a status line with a speech dot, and two groups
 * of page rows, all inside a vertical scroll area. The search field and SearchText update each
 * other, and MainWindowState's signals drive the status line and the dot. A click on a row only
 * emits tabRequested(); the highlight moves when setSelectedTab() is called. The column's width
 * limits are measured from the finished contents, so that no row title or search placeholder is
 * cut.
 */
#include "shell/sidebar.h"

#include "shell/main_window_state.h"
#include "shell/qx_elided_label.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_text_field.h"
#include "shell/search_text.h"
#include "shell/speech_status_dot.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace quorix {
namespace {

constexpr int kRowSidePadding = 12;
constexpr int kRowVerticalPadding = 8;
// Wider than the symbol, which is centred in it with 2 pixels free on either side.
constexpr int kSymbolColumn = 20;
constexpr int kSymbolSize = 16;
constexpr int kRowSpacing = 8;
constexpr int kSearchFieldInset = 12;

// Wraps `child` with the given margins.
QWidget* padded(QWidget* child, int left, int top, int right, int bottom, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    // The holder takes the child over from whatever parent it was created with. Callers add the
    // returned holder to their layout, not the child.
    child->setParent(holder);
    layout->addWidget(child);
    return holder;
}

}  // namespace

SidebarRow::SidebarRow(AppTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setText(appTabTitle(tab));
    // sizeHint() and paintEvent() both measure with this font, so the room asked for matches the
    // text drawn.
    setFont(QxTheme::font(QxFont::label));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(appTabTitle(tab));
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SidebarRow::setSelectedPage(bool selected) {
    // setSelectedTab() calls this on every row, so the check limits repainting to the rows whose
    // state changes.
    if (selected == selectedPage_) {
        return;
    }
    selectedPage_ = selected;
    update();
}

QSize SidebarRow::sizeHint() const {
    const int content = std::max(fontMetrics().height(), kSymbolSize);
    // A title 80 pixels wide gives 12 + 20 + 8 + 80 + 12 = 132. With a 16-pixel font the height is
    // 16 + 2 * 8 = 32.
    return {kRowSidePadding + kSymbolColumn + kRowSpacing + fontMetrics().horizontalAdvance(text()) + kRowSidePadding,
            content + 2 * kRowVerticalPadding};
}

QSize SidebarRow::minimumSizeHint() const {
    // Leaves the title out, 2 * 12 + 20 = 44 pixels wide, because paintEvent() can shorten it with
    // an ellipsis. The height never goes below the hint.
    return {kRowSidePadding * 2 + kSymbolColumn, sizeHint().height()};
}

void SidebarRow::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selectedPage_) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(background, theme->color(QxColor::surfaceMuted));
    }
    // One colour for both symbol and title, so they change together with the selection.
    const QColor ink = theme->color(selectedPage_ ? QxColor::textPrimary : QxColor::textSecondary);
    const QPixmap symbol = QxIcons::pixmap(appTabSystemImage(tab_), ink, kSymbolSize, devicePixelRatioF());
    // The symbol starts at 12 + (20 - 16) / 2 = 14 from the left; in a row 32 high it starts 8
    // from the top.
    painter.drawPixmap(QPointF(kRowSidePadding + (kSymbolColumn - kSymbolSize) / 2.0, (height() - kSymbolSize) / 2.0),
                       symbol);
    painter.setPen(ink);
    painter.setFont(font());
    const int textLeft = kRowSidePadding + kSymbolColumn + kRowSpacing;
    // The title starts at 12 + 20 + 8 = 40, so a row 200 wide leaves it 200 - 40 - 12 = 148 pixels
    // before it is elided.
    const QRect textArea(textLeft, 0, width() - textLeft - kRowSidePadding, height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
}

Sidebar::Sidebar(MainWindowState* state, SearchText* searchText, QWidget* parent)
    : QWidget(parent), state_(state) {

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);

    auto* content = new QWidget(scroll);
    content_ = content;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);

    searchField_ = new QxTextField(content);
    searchField_->setPlaceholderText(QStringLiteral("Search conversations"));
    searchField_->setAccessibleName(QStringLiteral("Search conversations"));
    searchField_->setToolTip(QStringLiteral("Try: What did Mirsa say about pricing?"));
    searchField_->setText(searchText->text());
    // textEdited fires for the user's typing only, not for setText(), so text arriving from
    // SearchText is not sent back to it.
    connect(searchField_, &QLineEdit::textEdited, searchText, &SearchText::setText);
    connect(searchText, &SearchText::textChanged, searchField_, [this](const QString& text) {
        // Typing here comes back through textChanged with the same text. Setting it again would
        // throw the cursor to the end in the middle of an edit.
        if (searchField_->text() != text) {
            searchField_->setText(text);
        }
    });
    column->addWidget(padded(searchField_, kSearchFieldInset, 0, kSearchFieldInset, 0, content));

    auto* statusRow = new QWidget(content);
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(12, 12, 12, 0);
    statusLayout->setSpacing(8);
    speechDot_ = new SpeechStatusDot(QxColor::textTertiary, statusRow);
    // One line whatever the meeting's title: a second line would push every row below it down.
    statusLabel_ = new QxElidedLabel(QxFont::label, QxColor::textTertiary, Qt::ElideRight, statusRow);
    // Ignored makes the layout disregard the text's own width, so a long status is elided instead
    // of widening the column.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    statusLayout->addWidget(speechDot_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(statusLabel_, 1, Qt::AlignVCenter);
    column->addWidget(statusRow);

    // Captures the constructor's locals by reference, so it may only run in here. The click
    // handler outlives the constructor and therefore copies its tab.
    const auto addGroup = [&](const QString& title, const QList<AppTab>& tabs) {
        column->addWidget(groupHeader(title, content));
        for (AppTab tab : tabs) {
            auto* row = new SidebarRow(tab, content);
            connect(row, &QAbstractButton::clicked, this, [this, tab] { emit tabRequested(tab); });
            rows_.append(row);
            column->addWidget(row);
        }
    };
    addGroup(QStringLiteral("WORK"), workSidebarTabs());
    addGroup(QStringLiteral("SETTINGS"), settingsSidebarTabs());
    // Takes up the spare height, so the rows stay together at the top of a tall window.
    column->addStretch(1);

    scroll->setWidget(content);
    // The scroll area fills its content with the window colour; the column draws its own.
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Must come after the search field and the rows exist, since they are what is measured. A
    // required width above both constants becomes minimum and maximum alike, which fixes the
    // column at that width.
    const int required = requiredColumnWidth();
    setMinimumWidth(std::max(minimumColumnWidth, required));
    setMaximumWidth(std::max(maximumColumnWidth, required));

    connect(state_, &MainWindowState::statusChanged, this, &Sidebar::refreshStatus);
    connect(state_, &MainWindowState::speechChanged, this, &Sidebar::refreshSpeech);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    // The signals report later changes only, so the first state has to be read here.
    refreshStatus();
    refreshSpeech();
}

int Sidebar::requiredColumnWidth() const {
    // The placeholder must fit as well as the rows. A placeholder 170 wide needs 170 + 24 = 194;
    // if the widest row needs 180, then 194 wins, and the margins add 8 + 8 to make 210 before the
    // scroll bar.
    int widest = searchField_->placeholderWidth() + 2 * kSearchFieldInset;
    for (const SidebarRow* row : rows_) {
        widest = std::max(widest, row->sizeHint().width());
    }
    const QMargins margins = content_->layout()->contentsMargins();
    // Room for the scroll bar is counted even while it is hidden, so its appearance doesn't cut
    // the rows. Horizontal scrolling is off, so cut content could not be reached.
    return widest + margins.left() + margins.right() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

QSize Sidebar::sizeHint() const {
    // The constructor raised maximumWidth() to the width measured then, so that much is never
    // clamped away. std::clamp needs idealColumnWidth to be no larger than the maximum.
    return {std::clamp(requiredColumnWidth(), idealColumnWidth, maximumWidth()), QWidget::sizeHint().height()};
}

QWidget* Sidebar::groupHeader(const QString& title, QWidget* parent) {
    auto* label = new QxLabel(title, QxFont::caption, QxColor::textTertiary, parent);
    // Starts from the label's own caption font, so only the weight differs.
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return padded(label, 12, 16, 12, 0, parent);
}

SidebarRow* Sidebar::row(AppTab tab) const {
    for (SidebarRow* row : rows_) {
        if (row->tab() == tab) {
            return row;
        }
    }
    // Neither group holds the tab; callers have to expect null.
    return nullptr;
}

void Sidebar::setSelectedTab(AppTab tab) {
    for (SidebarRow* row : rows_) {
        // Visits every row, so the old highlight goes as the new one comes. A tab without a row
        // leaves none highlighted. Nothing is emitted, so this can be called in answer to
        // tabRequested() without a loop.
        row->setSelectedPage(row->tab() == tab);
    }
}

void Sidebar::refreshStatus() {
    // The whole line is worked out anew from the state's inputs; label and dot then take the same
    // colour from it, so they can't disagree.
    status_ = statusLineFor(state_->statusInputs());
    statusLabel_->setFullText(status_.text);
    // The reason behind "Not Recording" is one hover away (the whole line too, when it is cut).
    statusLabel_->setDetail(state_->recordingIssue().value_or(QString()));
    statusLabel_->setColorToken(status_.color);
    speechDot_->setColorToken(status_.color);
}

void Sidebar::refreshSpeech() {
    // Kept apart from refreshStatus(), so speech starting or stopping doesn't rebuild the status
    // line.
    speechDot_->setSpeaking(state_->isSpeaking());
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // This colour shows through the scroll area's viewport and content, which have their own
    // background fill turned off in the constructor.
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::surfaceSunken));
}

}  // namespace quorix

/*
 * Builds one scrolling page that shows samples of the design kit's components under section
 * titles. The constructor does nearly all the work: it sets up the scroll area, fills a single
 * column from top to bottom with the help of section() and row(), and hands the finished page to
 * the scroll area at the end. The viewport and the page do not fill their own background, so what
 * shows behind the components is the colour painted by paintEvent().
 */
#include "shell/gallery/qx_gallery.h"

#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_card.h"
#include "shell/qx_check_box.h"
#include "shell/qx_combo_box.h"
#include "shell/qx_hover_frame.h"
#include "shell/qx_label.h"
#include "shell/qx_metadata_pill.h"
#include "shell/qx_page_header.h"
#include "shell/qx_pulse.h"
#include "shell/qx_section_header.h"
#include "shell/qx_segmented_control.h"
#include "shell/qx_shimmer.h"
#include "shell/qx_shimmer_skeleton.h"
#include "shell/qx_status_dot.h"
#include "shell/qx_text_field.h"
#include "shell/qx_theme.h"
#include "shell/qx_underline_tabs.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorix {
namespace {

// Adds an empty horizontal layout to the column, which then owns it. Callers fill it and mostly
// end it with a stretch, which takes the spare width so that the components keep their natural
// size at the left.
QHBoxLayout* row(QVBoxLayout* column, int spacing = 12) {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(spacing);
    column->addLayout(layout);
    return layout;
}

// The fixed spaces come on top of the column's own spacing of 8, so a title stands 28 pixels below
// the part before it and 12 above its samples.
void section(QVBoxLayout* column, const QString& title, QWidget* parent) {
    column->addSpacing(20);
    column->addWidget(new QxSectionHeader(title, parent));
    column->addSpacing(4);
}

}  // namespace

QxGallery::QxGallery(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Quorix design kit"));
    resize(760, 900);
    // The background colour is looked up at each paint, so a repaint is enough to follow a change
    // of appearance.
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));

    auto* scroll = new QScrollArea(this);
    // The page takes the viewport's width instead of its own preferred size, so rows and wrapped
    // texts follow the window when it is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 28, 32, 32);
    column->setSpacing(8);

    auto* switcher = new QxButton(QStringLiteral("Light / Dark"), QxButton::Style::secondary);
    connect(switcher, &QAbstractButton::clicked, this, [] {
        QxTheme* theme = QxTheme::shared();
        // Each click sets an override opposite to the appearance in force and never removes it:
        // starting from dark, the clicks give light, dark, light. From the first click on, the
        // choice made here is explicit.
        theme->setAppearanceOverride(theme->appearance() == QxAppearance::dark ? QxAppearance::light
                                                                                : QxAppearance::dark);
    });
    column->addWidget(new QxPageHeader(QStringLiteral("Design kit"),
                                       QStringLiteral("Every building block of Quorix's pages, drawn with the "
                                                      "tokens of the current appearance."),
                                       switcher, page));

    section(column, QStringLiteral("Buttons"), page);
    QHBoxLayout* buttons = row(column);
    buttons->addWidget(new QxButton(QStringLiteral("Generate Summary"), QxButton::Style::primary, page));
    buttons->addWidget(new QxButton(QStringLiteral("Merge"), QxButton::Style::secondary, page));
    buttons->addWidget(new QxButton(QStringLiteral("Cancel"), QxButton::Style::ghost, page));
    buttons->addStretch(1);

    section(column, QStringLiteral("Text field"), page);
    auto* field = new QxTextField(page);
    field->setPlaceholderText(QStringLiteral("Name this speaker"));
    column->addWidget(field);

    section(column, QStringLiteral("Check boxes and pop-up menu"), page);
    QHBoxLayout* choices = row(column);
    auto* checked = new QxCheckBox(QStringLiteral("Only during work hours"), page);
    checked->setChecked(true);
    choices->addWidget(checked);
    choices->addWidget(new QxCheckBox(QStringLiteral("Markdown files"), page));
    auto* menu = new QxComboBox(page);
    menu->addItems({QStringLiteral("8:00 a.m."), QStringLiteral("9:00 a.m.")});
    choices->addWidget(menu);
    choices->addStretch(1);

    section(column, QStringLiteral("Badges and pills"), page);
    // Badges and pills are small, so their rows use a gap of 8 instead of the default 12.
    QHBoxLayout* badges = row(column, 8);
    badges->addWidget(new QxBadge(QStringLiteral("Draft"), QxBadge::Variant::standard, page));
    badges->addWidget(new QxBadge(QStringLiteral("Saved"), QxBadge::Variant::success, page));
    badges->addWidget(new QxBadge(QStringLiteral("Failed"), QxBadge::Variant::error, page));
    badges->addWidget(new QxBadge(QStringLiteral("Processing"), QxBadge::Variant::warning, page));
    badges->addWidget(new QxBadge(QStringLiteral("Ready"), QxBadge::Variant::ready, page));
    badges->addStretch(1);
    QHBoxLayout* pills = row(column, 8);
    pills->addWidget(new QxMetadataPill(QStringLiteral("calendar"), QStringLiteral("Mar 4, 2026 at 10:00"), page));
    pills->addWidget(new QxMetadataPill(QStringLiteral("clock"), QStringLiteral("42 min"), page));
    pills->addWidget(new QxMetadataPill(QStringLiteral("person.2"), QStringLiteral("4 attendees"), page));
    pills->addStretch(1);

    section(column, QStringLiteral("Status dots"), page);
    QHBoxLayout* dots = row(column, 16);
    dots->addWidget(new QxStatusDot(QxColor::recording, 10, true, page));
    dots->addWidget(new QxStatusDot(QxColor::success, 10, false, page));
    dots->addWidget(new QxStatusDot(QxColor::warning, 10, false, page));
    auto* pulsing = new QxLabel(QStringLiteral("Recording"), QxFont::label, QxColor::recording, page);
    // The effect is attached to the label through its constructor argument, so no pointer to it is
    // kept here.
    new QxPulse(pulsing, true);
    dots->addWidget(pulsing);
    dots->addStretch(1);

    section(column, QStringLiteral("Underline tabs"), page);
    // Each title is paired with a number that stands for its tab, and the 0 after the list is one
    // of these numbers.
    auto* tabs = new QxUnderlineTabs({{QStringLiteral("Summary"), 0}, {QStringLiteral("Transcript"), 1},
                                      {QStringLiteral("Speakers"), 2}},
                                     0, page);
    // Without an alignment the column would stretch the tabs over the full width; this keeps them
    // at their preferred width. The segmented picker below is placed the same way.
    column->addWidget(tabs, 0, Qt::AlignLeft);

    section(column, QStringLiteral("Segmented picker"), page);
    auto* picker = new QxSegmentedControl(page);
    picker->addSegment(QStringLiteral("Day"));
    picker->addSegment(QStringLiteral("Week"));
    column->addWidget(picker, 0, Qt::AlignLeft);

    section(column, QStringLiteral("Cards"), page);
    auto* card = new QxCard(16, page);
    card->contentLayout()->addWidget(new QxLabel(QStringLiteral("Weekly planning"), QxFont::subheading,
                                                 QxColor::textPrimary, card));
    auto* body = new QxLabel(QStringLiteral("Agreed to ship the importer on Friday and to revisit pricing "
                                            "after the customer calls."),
                             QxFont::body, QxColor::textSecondary, card);
    // Without wrapping, the label's minimum width would be the whole text on one line, which would
    // force the page wider than the window.
    body->setWordWrap(true);
    card->contentLayout()->addWidget(body);
    column->addWidget(card);
    auto* hoverCard = new QxCard(16, page);
    hoverCard->contentLayout()->addWidget(new QxLabel(QStringLiteral("Point at this card for the hover outline"),
                                                      QxFont::body, QxColor::textPrimary, hoverCard));
    // Only the frame goes into the column. The card is handed to the frame, so adding it to the
    // column as well would take it out of there.
    column->addWidget(new QxHoverFrame(hoverCard, page));

    section(column, QStringLiteral("Loading"), page);
    column->addWidget(new QxShimmerSkeleton(3, 12, page));
    auto* loadingCard = new QxCard(16, page);
    // The label goes into the card first, and the shimmer is then given the whole card rather than
    // the label.
    loadingCard->contentLayout()->addWidget(
        new QxLabel(QStringLiteral("Summarizing\u2026"), QxFont::body, QxColor::textSecondary, loadingCard));
    new QxShimmer(loadingCard, true);
    column->addWidget(loadingCard);
    // The page is stretched to at least the viewport's height, and this takes up what is left
    // over, so in a tall window the sections stay together at the top instead of spreading out.
    column->addStretch(1);

    // The scroll area takes ownership of the page. The page's layout must be in place before this
    // call, and setWidget() turns on the page's background filling, so switching that off has to
    // come after it.
    scroll->setWidget(page);
    // The scroll area fills its content with the window colour; the column draws its own.
    page->setAutoFillBackground(false);
}

// Fills the whole gallery, including the part under the scroll area, which shows through because
// neither the viewport nor the page paints a background.
void QxGallery::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::background));
}

}  // namespace quorix

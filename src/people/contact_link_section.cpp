#include "people/contact_link_section.h"

#include "platform/contacts/contacts_service.h"
#include "people/symbol_button.h"
#include "shell/qx_label.h"
#include "shell/qx_section_header.h"
#include "shell/qx_symbol.h"
#include "shell/qx_text_field.h"
#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorix {

namespace {

constexpr int kPicture = 28;

// The match's picture in a circle, or nothing when it has none that decodes.
QPixmap roundPicture(const std::optional<QByteArray>& data) {
    if (!data) return {};
    const QImage image = QImage::fromData(*data);
    if (image.isNull()) return {};
    QPixmap out(kPicture, kPicture);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, kPicture, kPicture));
    painter.setClipPath(clip);
    painter.drawImage(QRectF(0, 0, kPicture, kPicture),
                      image.scaled(kPicture, kPicture, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return out;
}

}  // namespace

ContactLinkSection::ContactLinkSection(ContactsService* contacts, std::function<void(const ContactMatch&)> link,
                                       QWidget* parent)
    : QWidget(parent), contacts_(contacts), link_(std::move(link)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new QxSectionHeader(QStringLiteral("Link to Contact"), this));

    button_ = makeSymbolButton(QStringLiteral("person.crop.circle.badge.plus"), QString(), QxFont::label,
                               QxColor::accent, this);
    button_->setObjectName(QStringLiteral("contactButton"));
    column->addWidget(button_, 0, Qt::AlignLeft);

    field_ = new QxTextField(this);
    field_->setObjectName(QStringLiteral("contactSearchField"));
    field_->setPlaceholderText(QStringLiteral("Search contacts..."));
    column->addWidget(field_);

    results_ = new QWidget(this);
    resultsLayout_ = new QVBoxLayout(results_);
    resultsLayout_->setContentsMargins(0, 0, 0, 0);
    resultsLayout_->setSpacing(0);
    column->addWidget(results_);

    noResults_ = new QxLabel(QStringLiteral("No contacts found"), QxFont::caption, QxColor::textTertiary, this);
    column->addWidget(noResults_);

    connect(button_, &QPushButton::clicked, this, &ContactLinkSection::pressButton);
    connect(field_, &QLineEdit::textEdited, this, &ContactLinkSection::searchContacts);
    connect(contacts_, &ContactsService::isAuthorizedChanged, this, &ContactLinkSection::render);
    render();
}

QString ContactLinkSection::contactSearchText() const {
    return field_->text();
}

void ContactLinkSection::setContactSearchText(const QString& text) {
    field_->setText(text);
    searchContacts(text);
}

QString ContactLinkSection::buttonText() const {
    return showContactSearch_ ? QString() : button_->text();
}

bool ContactLinkSection::showsNoResults() const {
    return showContactSearch_ && !isSearching_ && contactResults_.empty() && field_->text().size() >= 2;
}

void ContactLinkSection::pressButton() {
    if (contacts_->isAuthorized()) {
        showContactSearch_ = true;
        render();
        field_->setFocus();
        return;
    }
    enableContactsAndSearch();
}

QCoro::Task<> ContactLinkSection::enableContactsAndSearch() {
    QPointer<ContactLinkSection> self(this);
    auto asking = contacts_->requestAccess();
    const bool granted = co_await asking;
    if (self == nullptr) co_return;
    if (granted) {
        showContactSearch_ = true;
        render();
    }
    emit accessRequestFinished();
}

void ContactLinkSection::searchContacts(const QString& query) {
    const quint64 search = ++newestSearch_;
    // Characters as the user sees them: a letter with a combining accent counts once.
    const qsizetype visible = query.normalized(QString::NormalizationForm_C).size();
    if (visible < 2) {
        isSearching_ = false;
        contactResults_.clear();
        render();
        emit contactResultsChanged();
        return;
    }
    // The rows of the previous text stay until the new ones arrive; only the newest search shows.
    isSearching_ = true;
    render();
    contacts_->search(query).then(this, [this, search](const std::vector<ContactMatch>& found) {
        if (search != newestSearch_) return;
        isSearching_ = false;
        contactResults_ = found;
        render();
        emit contactResultsChanged();
    });
}

void ContactLinkSection::pickResult(int index) {
    if (index < 0 || index >= static_cast<int>(contactResults_.size())) return;
    const ContactMatch match = contactResults_[static_cast<size_t>(index)];
    link_(match);
}

void ContactLinkSection::closeSearch() {
    ++newestSearch_;
    isSearching_ = false;
    showContactSearch_ = false;
    field_->clear();
    contactResults_.clear();
    render();
}

QWidget* ContactLinkSection::resultRow(const ContactMatch& match, int index) {
    auto* row = new QPushButton(results_);
    row->setObjectName(QStringLiteral("contactResult"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(8);
    const QPixmap picture = roundPicture(match.thumbnailData);
    if (!picture.isNull()) {
        auto* image = new QLabel(row);
        image->setObjectName(QStringLiteral("contactPicture"));
        image->setPixmap(picture);
        image->setFixedSize(kPicture, kPicture);
        line->addWidget(image);
    } else {
        auto* symbol = new QxSymbol(QStringLiteral("person.circle.fill"), QxColor::textTertiary, 24, row);
        symbol->setObjectName(QStringLiteral("contactSymbol"));
        line->addWidget(symbol);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(new QxLabel(shownLine(match.name), QxFont::label, QxColor::textPrimary, row));
    if (match.organization) texts->addWidget(new QxLabel(shownLine(*match.organization), QxFont::caption, QxColor::textTertiary, row));
    if (match.email) texts->addWidget(new QxLabel(shownLine(*match.email), QxFont::caption, QxColor::textTertiary, row));
    line->addLayout(texts, 1);
    for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->setMinimumHeight(line->sizeHint().height());
    connect(row, &QPushButton::clicked, this, [this, index] { pickResult(index); });
    return row;
}

void ContactLinkSection::render() {
    button_->setText(contacts_->isAuthorized() ? QStringLiteral("Link to Contact") : QStringLiteral("Enable Contacts"));
    button_->setVisible(!showContactSearch_);
    field_->setVisible(showContactSearch_);
    while (QLayoutItem* item = resultsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (showContactSearch_) {
        for (int i = 0; i < static_cast<int>(contactResults_.size()); ++i) {
            resultsLayout_->addWidget(resultRow(contactResults_[static_cast<size_t>(i)], i));
        }
    }
    results_->setVisible(showContactSearch_ && !contactResults_.empty());
    noResults_->setVisible(showsNoResults());
}

}  // namespace quorix

/*
 * Drives a round speaker widget from three pieces of state: the user flag, the contact identifier
 * and the last decoded picture. setSpeaker stores the first two and starts a look-up only when the
 * contact differs; the answer fills the picture and asks for a repaint. paintEvent then chooses
 * between picture and symbol from that state alone, so until an answer comes the symbol shows.
 */
#include "people/speaker_avatar.h"

#include "people/speaker_contacts_cache.h"
#include "shell/qx_icons.h"
#include "shell/qx_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace quorix {

SpeakerAvatar::SpeakerAvatar(int size, int iconSize, SpeakerContactsCache* cache, QWidget* parent)
    : QWidget(parent), size_(size), iconSize_(iconSize), cache_(cache) {
    setFixedSize(size, size);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QString SpeakerAvatar::symbol() const {
    return isCurrentUser_ ? QStringLiteral("person.circle.fill") : QStringLiteral("person.circle");
}

void SpeakerAvatar::setSpeaker(bool isCurrentUser, const std::optional<QString>& contactIdentifier) {
    // A change of isCurrentUser alone keeps the loaded picture and only repaints.
    const bool contactChanged = !hasSpeaker_ || contactIdentifier != contactIdentifier_;
    hasSpeaker_ = true;
    isCurrentUser_ = isCurrentUser;
    contactIdentifier_ = contactIdentifier;
    if (contactChanged) loadThumbnail();
    update();
}

void SpeakerAvatar::loadThumbnail() {
    // Counted up before the early return, so clearing the contact also outdates a look-up still
    // under way.
    const int generation = ++generation_;
    picture_ = QImage();
    if (!contactIdentifier_ || cache_ == nullptr) return;
    cache_->thumbnailData(*contactIdentifier_).then(this, [this, generation](const std::optional<QByteArray>& data) {
        if (generation != generation_) return;  // superseded by another contact
        // Data that fails to decode leaves a null image, so the symbol stays; the signal still
        // goes out.
        if (data) picture_ = QImage::fromData(*data);
        update();
        emit thumbnailLoaded();
    });
}

void SpeakerAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, size_, size_);
    if (!picture_.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        // Fills the circle without distortion: for size 32 a 128x64 picture becomes 64x32 and is
        // drawn at x = (32 - 64) / 2 = -16, its sides clipped.
        const QImage filled = picture_.scaled(size_, size_, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPointF((size_ - filled.width()) / 2.0, (size_ - filled.height()) / 2.0), filled);
        return;
    }
    const QxTheme* theme = QxTheme::shared();
    QColor fill = isCurrentUser_ ? theme->color(QxColor::accent) : theme->color(QxColor::surfaceMuted);
    if (isCurrentUser_) fill.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const QColor ink = isCurrentUser_ ? theme->color(QxColor::accent) : theme->color(QxColor::textSecondary);
    const qreal ratio = devicePixelRatioF();
    const QPixmap icon = QxIcons::pixmap(symbol(), ink, iconSize_, ratio);
    painter.drawPixmap(QPointF((size_ - iconSize_) / 2.0, (size_ - iconSize_) / 2.0), icon);
}

}  // namespace quorix

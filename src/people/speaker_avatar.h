#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace quorix {

class SpeakerContactsCache;

// A speaker's round picture: the linked contact's picture when it decodes, otherwise a person
// symbol on a pale circle (accent for the current user). Asks the contacts cache for the picture
// when shown with a contact and again whenever the contact changes; an answer for an earlier
// contact, or one that arrives after the avatar is gone, is dropped.
class SpeakerAvatar final : public QWidget {
    Q_OBJECT

public:
    SpeakerAvatar(int size, int iconSize, SpeakerContactsCache* cache, QWidget* parent = nullptr);

    // What to draw: whether the speaker is the user, and the linked contact (none: the symbol).
    void setSpeaker(bool isCurrentUser, const std::optional<QString>& contactIdentifier);

    bool showsPicture() const { return !picture_.isNull(); }
    QString symbol() const;
    QSize sizeHint() const override { return {size_, size_}; }

signals:
    // The picture look-up for the current contact answered (tests wait for it).
    void thumbnailLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadThumbnail();

    int size_;
    int iconSize_;
    SpeakerContactsCache* cache_;
    bool isCurrentUser_ = false;
    std::optional<QString> contactIdentifier_;
    bool hasSpeaker_ = false;
    QImage picture_;
    int generation_ = 0;
};

}  // namespace quorix

#pragma once

#include "platform/contacts/contacts_store.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

namespace quorix {

// Limits on what one vCard file may make us hold; anything beyond them is dropped.
struct VCardLimits {
    qsizetype maxPictureBytes = 2 * 1024 * 1024;  // decoded picture data
    qsizetype maxLineBytes = 4 * 1024 * 1024;     // one unfolded property line
    // One card, from BEGIN to END as written: room for the largest picture kept (2 MiB is
    // 2.8 MB in folded base64) and its text; a card over it is dropped whole.
    qsizetype maxCardBytes = 4 * 1024 * 1024;
    int maxCards = 20000;                         // cards read from one file
    static VCardLimits defaults() { return {}; }
};

// Reads every card of a vCard 2.1, 3.0 or 4.0 text (several cards per file, folded lines,
// quoted-printable, backslash escapes, CHARSET parameters). A card without UID gets the
// identifier "vcf-" followed by a hash of `sourceKey` (the file's path) and the card's position.
// Pictures are kept only when they are inline (base64 or a data: address) and decode cleanly
// within the limit; a picture given as an address is never fetched. Malformed lines are skipped.
std::vector<StoredContact> parseVCards(const QByteArray& text, const QString& sourceKey,
                                       const VCardLimits& limits = VCardLimits::defaults());

}  // namespace quorix

#pragma once

#include <QString>

#include <memory>
#include <span>

namespace quorix {

class Speaker;

// The name as typed, without white space and line breaks at either end.
QString trimmedSpeakerName(const QString& typed);

// True when two names are the same person's name ignoring case and diacritics ("  josé " and
// "Jose" after trimming the typed one). The stored name is compared as stored.
bool isSameSpeakerName(const QString& storedName, const QString& trimmedName);

// The first speaker of `speakers` whose name is the same name, or null.
std::shared_ptr<Speaker> speakerNamed(std::span<const std::shared_ptr<Speaker>> speakers, const QString& trimmedName);

// A label given by attribution that names nobody yet: "Speaker N" or "Remote Speaker N" with N
// from 1 and no leading zero; case-sensitive.
bool isGenericSpeakerLabel(const QString& label);

}  // namespace quorix

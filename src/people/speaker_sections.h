#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace quorix {

class Speaker;

// A placeholder name: exactly "Unknown", or beginning with "Speaker " (with that case).
bool isUnnamedSpeakerName(const QString& name);

// The people page's three groups, each keeping the order of the list it came from.
struct SpeakerSections {
    std::vector<std::shared_ptr<Speaker>> you;      // marked as the current user
    std::vector<std::shared_ptr<Speaker>> unnamed;  // not the user, placeholder name
    std::vector<std::shared_ptr<Speaker>> others;   // everyone else
};

SpeakerSections groupSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers);

}  // namespace quorix

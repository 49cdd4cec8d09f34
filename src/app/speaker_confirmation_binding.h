#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace quorix {

class Meeting;

// The "Who Was Speaking?" window's content for a meeting: the confirmation flow on the shared
// voice library, with the meeting review's play button on the shared playback service.
QWidget* makeSpeakerConfirmationView(std::shared_ptr<Meeting> meeting, std::function<void()> onComplete);

}  // namespace quorix

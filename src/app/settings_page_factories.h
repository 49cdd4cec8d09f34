#pragma once

class QWidget;

namespace quorix {

// The settings pages built on the process-wide services; the caller owns what they return.
QWidget* makeRecordingPage();
QWidget* makePrivacyDataPage();
QWidget* makeAboutUpdatesPage();

}  // namespace quorix

#pragma once

class QWidget;

namespace quorix {

class SettingsView;

// The settings pages built on the process-wide services; the caller owns what they return.
QWidget* makeRecordingPage();
// The view presents the "Remove calendar account?" confirmation.
QWidget* makeCalendarsPage(SettingsView& view);
QWidget* makePrivacyDataPage();
QWidget* makeAboutUpdatesPage();

}  // namespace quorix

#pragma once

#include <QList>
#include <QString>

namespace quorix {

// The twelve pages of the main window, in this order.
enum class AppTab {
    today,
    meetings,
    digests,
    askAI,
    search,
    people,
    recording,
    calendars,
    aiTranscription,
    connections,
    privacyData,
    aboutUpdates,
};

// All twelve, in declaration order.
const QList<AppTab>& allAppTabs();
// The sidebar's "WORK" rows (Search has no row: the search field leads there).
const QList<AppTab>& workSidebarTabs();
// The sidebar's "SETTINGS" rows, the six pages drawn by the settings view.
const QList<AppTab>& settingsSidebarTabs();

bool isSettingsTab(AppTab tab);
// The page's title, such as "AI & Transcription".
QString appTabTitle(AppTab tab);
// The page's symbol name, such as "record.circle".
QString appTabSystemImage(AppTab tab);

}  // namespace quorix

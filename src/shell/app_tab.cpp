/*
 * Holds the fixed tables behind the main window's navigation: the order of the pages, their split
 * between the two sidebar groups, and each page's title and symbol name. The two sidebar lists do
 * not overlap and cover 5 + 6 = 11 of the twelve pages; search is in neither. A new page needs an
 * enumerator, an entry in allAppTabs(), a case in both switches and, if it is to have a row, a
 * place in one sidebar list.
 */
#include "shell/app_tab.h"

namespace quorix {

const QList<AppTab>& allAppTabs() {
    // Built at the first call and kept until the process ends, so callers may hold the reference.
    // The order is written out by hand and has to follow the enum's.
    static const QList<AppTab> tabs{AppTab::today,     AppTab::meetings,        AppTab::digests,
                                    AppTab::askAI,     AppTab::search,          AppTab::people,
                                    AppTab::recording, AppTab::calendars,       AppTab::aiTranscription,
                                    AppTab::connections, AppTab::privacyData,   AppTab::aboutUpdates};
    return tabs;
}

const QList<AppTab>& workSidebarTabs() {
    static const QList<AppTab> tabs{AppTab::today, AppTab::meetings, AppTab::digests, AppTab::askAI,
                                    AppTab::people};
    return tabs;
}

const QList<AppTab>& settingsSidebarTabs() {
    static const QList<AppTab> tabs{AppTab::recording,   AppTab::calendars,   AppTab::aiTranscription,
                                    AppTab::connections, AppTab::privacyData, AppTab::aboutUpdates};
    return tabs;
}

bool isSettingsTab(AppTab tab) {
    // The settings sidebar list is the single source for this answer, so adding a page there also
    // makes it a settings page.
    return settingsSidebarTabs().contains(tab);
}

QString appTabTitle(AppTab tab) {
    // With no default case, compilers can warn when a new enumerator lacks a title. The empty
    // string after the switch is reached only by a value outside the enum.
    switch (tab) {
    case AppTab::today: return QStringLiteral("Today");
    case AppTab::meetings: return QStringLiteral("Meetings");
    case AppTab::digests: return QStringLiteral("Digests");
    case AppTab::askAI: return QStringLiteral("Ask AI");
    case AppTab::search: return QStringLiteral("Search");
    case AppTab::people: return QStringLiteral("People");
    case AppTab::recording: return QStringLiteral("Recording");
    case AppTab::calendars: return QStringLiteral("Calendars");
    case AppTab::aiTranscription: return QStringLiteral("AI & Transcription");
    case AppTab::connections: return QStringLiteral("Connections");
    case AppTab::privacyData: return QStringLiteral("Privacy & Data");
    case AppTab::aboutUpdates: return QStringLiteral("About & Updates");
    }
    return {};
}

QString appTabSystemImage(AppTab tab) {
    switch (tab) {
    case AppTab::today: return QStringLiteral("square.grid.2x2");
    case AppTab::meetings: return QStringLiteral("text.bubble");
    case AppTab::digests: return QStringLiteral("newspaper");
    case AppTab::askAI: return QStringLiteral("sparkles");
    case AppTab::search: return QStringLiteral("magnifyingglass");
    case AppTab::people: return QStringLiteral("person.wave.2");
    case AppTab::recording: return QStringLiteral("record.circle");
    case AppTab::calendars: return QStringLiteral("calendar");
    case AppTab::aiTranscription: return QStringLiteral("brain");
    case AppTab::connections: return QStringLiteral("link");
    case AppTab::privacyData: return QStringLiteral("lock.shield");
    case AppTab::aboutUpdates: return QStringLiteral("info.circle");
    }
    return {};
}

}  // namespace quorix

/*
 * Fills the page registry with factories, small functions that build a page when it is asked for,
 * so registering creates no page. The factories look up the shared store context as they run, not
 * at registration, and those that cannot work without a store return null instead of a page.
 * Settings tabs take two registrations: one for the content drawn inside the settings view, one
 * for the view itself. The whole setup runs once per process, however often it is called.
 */
#include "app/page_registrations.h"

#include "app/quorix_app.h"
#include "app/settings_page_factories.h"
#include "app/supervision_wiring.h"
#include "chat/chat_service.h"
#include "chat/chat_view.h"
#include "core/app_paths.h"
#include "digests/digest_view.h"
#include "intelligence/digest_service.h"
#include "oversight/privacy_dashboard_view.h"
#include "people/speaker_contacts_cache.h"
#include "people/speaker_library_view.h"
#include "platform/contacts/contacts_service.h"
#include "platform/keychain/keychain_helper.h"
#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "review/review_environment.h"
#include "search/search_service.h"
#include "search/search_view.h"
#include "settings/ai_transcription_page.h"
#include "settings/connections_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"
#include "shell/app_lock_screen.h"
#include "shell/app_lock_service.h"
#include "shell/page_registry.h"
#include "speakers/speaker_id_service.h"

namespace quorix {

namespace {

// The meeting detail page that the Today and Search sheets show.
QWidget* meetingDetailPage(std::shared_ptr<Meeting> meeting, std::function<void(std::optional<QString>)> onDelete) {
    // Today and Search both call this when a meeting is opened, so the context is fetched anew for
    // each sheet; with no store open the caller gets null.
    const auto context = QuorixApp::sharedModelContext();
    if (!context) return nullptr;
    return new MeetingSummaryView(std::move(meeting), ReviewEnvironment::shared(context), std::move(onDelete));
}

}  // namespace

void registerPages() {
    // The initializer of a function-local static runs once, even with calls from several threads,
    // so building the main view again does not register the pages twice.
    static const bool registered = [] {
        PageRegistry& pages = PageRegistry::shared();
        pages.registerLockScreen([] { return new AppLockScreen(&AppLockService::shared()); });
        // The Today page below is given a pointer to these same sources, which is how it reaches
        // the detail page.
        privacyDashboardSources().setMeetingDetail(meetingDetailPage);
        pages.registerPage(AppTab::today, [](const PageContext& context) {
            return new PrivacyDashboardView(PrivacyDashboardView::Mode::today, context.navigate, &privacyDashboardSources());
        });
        pages.registerPage(AppTab::digests, [](const PageContext&) -> QWidget* {
            const auto context = QuorixApp::sharedModelContext();
            return context ? new DigestView(context, &DigestService::shared()) : nullptr;
        });
        pages.registerPage(AppTab::askAI, [](const PageContext&) {
            // Chat gets a function that reads the keychain by account name, not the secrets
            // themselves, so a key is looked up when chat asks for it.
            return new ChatView(ChatService::shared(), QuorixApp::sharedModelContext(),
                                [](const QString& account) { return KeychainHelper::read(account); },
                                AppPaths::contextDirectory());
        });
        pages.registerPage(AppTab::meetings, [](const PageContext&) -> QWidget* {
            const auto context = QuorixApp::sharedModelContext();
            return context ? new MeetingHistoryView(ReviewEnvironment::shared(context)) : nullptr;
        });
        // A search result opens its meeting in a sheet over the results.
        pages.registerPage(AppTab::search, [](const PageContext& page) {
            return new SearchView(page.searchText, &SearchService::shared(),
                                  SearchViewEnvironment{QuorixApp::sharedModelContext(), meetingDetailPage});
        });
        pages.registerPage(AppTab::people, [](const PageContext&) {
            // The container is passed as a function too, so the view gets whatever the shared slot
            // holds at the time of the call.
            return new SpeakerLibraryView(SpeakerLibraryEnvironment{
                [] { return QuorixApp::sharedModelContainer(); }, &SpeakerIDService::shared(),
                &ContactsService::shared(), &SpeakerContactsCache::shared(), {}});
        });

        // The settings pages: what each draws inside the settings view, one line per page
        // (settings/settings_pages.h).
        // Recording, Calendars, Privacy and data, About and updates:
        registerSettingsPage(AppTab::recording, [](SettingsView&) { return makeRecordingPage(); });
        // This builder takes the settings view itself and is passed directly; the builders wrapped
        // in lambdas have no use for it.
        registerSettingsPage(AppTab::calendars, makeCalendarsPage);
        registerSettingsPage(AppTab::privacyData, [](SettingsView&) { return makePrivacyDataPage(); });
        registerSettingsPage(AppTab::aboutUpdates, [](SettingsView&) { return makeAboutUpdatesPage(); });

        // AI and transcription, Connections:
        registerSettingsPage(AppTab::aiTranscription, buildAITranscriptionPage);
        registerSettingsPage(AppTab::connections, buildConnectionsPage);

        // Every settings page is a new settings view, so its view state starts anew each time.
        for (const AppTab tab : settingsSidebarTabs()) {
            // One factory serves all these tabs: the tab to show comes from the page context, not
            // from the loop variable.
            pages.registerPage(tab, [](const PageContext& context) { return new SettingsView(context.tab); });
        }
        return true;
    }();
    // The flag exists only for its initializer; this keeps the compiler from warning that it is
    // not read.
    Q_UNUSED(registered);
}

}  // namespace quorix

/*
 * Drives a CalendarService against a scripted proxy server, with a hand-moved clock, a fake wake
 * signal and a keychain that can be told to fail. A test usually stores accounts and proxy data
 * first, then makes the service, runs a refresh or an account operation, and compares the
 * service's state with the requests the proxy recorded. Hooks replace single replies with errors
 * or stalls, which lets a test act while a pass is suspended halfway. Tasks that must finish are
 * run with runTask, and overlapping ones are started by hand and awaited through flags.
 */
#include "calendar_fixture.h"

#include "support/message_capture.h"

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;
using test::CalendarProxyServer;
using test::RecordedRequest;
using test::ScriptedReply;
using test::runTask;

// Event refresh, polling, list loading and the account operations that need no browser.
class CalendarRefresh : public test::CalendarFixture {
protected:
    // Two accounts: Ada with Work (primary) and Team, Bob with his primary calendar.
    void twoAccounts(std::optional<QSet<QString>> adaSelection = QSet<QString>{"work", "team"}) {
        // The proxy and the stored list are given the same calendars. Ada's selection names two,
        // and Bob has none, so the default rules pick his primary one. A full pass therefore makes
        // 2 + 1 = 3 event requests, a number several tests divide by or compare with; changing the
        // calendars here changes those sums.
        proxyGrant("ada", "ada@example.com", {{"work", "Work", true}, {"team", "Team", false}});
        proxyGrant("bob", "bob@example.com", {{"bob-main", "bob@example.com", true}});
        storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}, {"team", "Team", false}},
                                     adaSelection),
                       storedAccount("bob", "bob@example.com", {{"bob-main", "bob@example.com", true}})});
    }

    // Counts what the proxy received, whatever it answered, so a refused request counts too.
    int eventRequestsFor(const QString& grantId) const {
        int count = 0;
        for (const RecordedRequest& request : proxy.requestsTo("/events")) {
            if (CalendarProxyServer::query(request).queryItemValue("grantId") == grantId) ++count;
        }
        return count;
    }

    int deadGrantReports() const { return static_cast<int>(reports.breadcrumbs.count("calendar.grant_dead: ")); }

    test::ReportRecorder reports;
};

TEST_F(CalendarRefresh, WithoutAccountsNothingRuns) {
    // Must exist before the refresh, because it can only hold messages logged while it is alive.
    test::MessageCapture log;
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    EXPECT_TRUE(log.contains("No Nylas grant — connect calendar in Settings"));
    EXPECT_TRUE(proxy.requests().isEmpty());
    EXPECT_FALSE(calendars.isPolling());
}

TEST_F(CalendarRefresh, PublishesTheMergedEventsOfEveryAccountAndPolls) {
    twoAccounts();
    // Both accounts hold a copy of Planning with the uid plan. This one lists no participants and
    // Bob's lists one, so Bob's survives the merge.
    const Json shared = test::proxyEvent("ada-copy", "Planning", kNow + 600, kNow + 1200, Json{{"ical_uid", "plan"}});
    proxyEvents("ada", "work", Json::array({test::proxyEvent("w1", "Standup", kNow + 60, kNow + 960), shared}));
    // The participant's address is in capitals while the account's is in lower case, so the
    // decline is recognised only if case is ignored.
    proxyEvents("ada", "team",
                Json::array({test::proxyEvent("declined", "Offsite", kNow + 30, kNow + 90,
                                              Json{{"participants", Json::array({Json{{"email", "ADA@example.com"},
                                                                                      {"status", "no"}}})}})}));
    proxyEvents("bob", "bob-main",
                Json::array({test::proxyEvent("bob-copy", "Planning", kNow + 600, kNow + 1200,
                                              Json{{"ical_uid", "plan"},
                                                   {"participants", Json::array({Json{{"email", "ada@example.com"},
                                                                                      {"status", "no"}}})}}),
                             test::proxyEvent("b1", "Review", kNow - 60, kNow + 30)}));

    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    // Ada declined "Offsite" herself; Bob's copy of Planning has more attendees and her
    // decline there is not his.
    EXPECT_EQ(eventIds(calendars.events()), (QStringList{"b1", "w1", "bob-copy"}));
    EXPECT_TRUE(calendars.accountErrors().isEmpty());
    EXPECT_TRUE(calendars.isPolling());
    EXPECT_EQ(calendars.lastSuccessfulEventsByAccount().size(), 2);

    // The span runs from 960 to 1000 seconds after kNow and Standup ends at 960, so the two merely
    // touch. Planning, from 600 to 1200, covers the whole span and still is not the one chosen.
    const auto found = calendars.matchingEvent(QDateTime::fromSecsSinceEpoch(kNow + 960, Qt::UTC),
                                               QDateTime::fromSecsSinceEpoch(kNow + 1000, Qt::UTC), std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "w1") << "an event ending exactly at the span's start matches";
}

TEST_F(CalendarRefresh, ADeadGrantIsSetAsideAfterItsFirstRefusedCalendar) {
    twoAccounts();
    proxyEvents("bob", "bob-main", Json::array({test::proxyEvent("b1", "Review", kNow, kNow + 60)}));
    // Returning nullopt hands the request back to the proxy's ordinary answers, so Bob's calendar
    // still loads while each of Ada's requests gets a 401.
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::query(request).queryItemValue("grantId") == "ada") {
            return ScriptedReply::json(Json{{"error", "grant expired"}}, 401);
        }
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    EXPECT_EQ(eventRequestsFor("ada"), 1) << "the second calendar is not asked";
    EXPECT_EQ(calendars.reconnectAccountIDs(), QSet<QString>{"ada"});
    EXPECT_EQ(calendars.accountErrors().value("ada"), "Calendar access expired. Reconnect this account.");
    EXPECT_EQ(deadGrantReports(), 1);
    EXPECT_EQ(eventIds(calendars.events()), QStringList{"b1"});
    EXPECT_TRUE(calendars.hasAccess());
    // Ada is listed first, but her grant is set aside, so the address of the first usable account
    // is given. Further down, with both grants dead, it falls back to Ada's.
    EXPECT_EQ(calendars.connectedEmail(), QString("bob@example.com"));

    runTask(calendars.fetchEvents());
    EXPECT_EQ(eventRequestsFor("ada"), 1) << "a later pass makes no request for it";
    EXPECT_EQ(deadGrantReports(), 1);

    // When the last usable grant dies, polling stops.
    proxy.setHook([](const RecordedRequest&) -> std::optional<ScriptedReply> {
        return ScriptedReply::json(Json::object(), 404);
    });
    runTask(calendars.fetchEvents());
    EXPECT_FALSE(calendars.hasAccess());
    EXPECT_EQ(calendars.connectedEmail(), QString("ada@example.com"));
    EXPECT_FALSE(calendars.isPolling());
    EXPECT_TRUE(calendars.events().empty());
}

TEST_F(CalendarRefresh, AFailedCalendarFallsBackToTheAccountsLastCompleteList) {
    twoAccounts();
    proxyEvents("ada", "work", Json::array({test::proxyEvent("w1", "Standup", kNow + 60, kNow + 960)}));
    proxyEvents("ada", "team", Json::array({test::proxyEvent("t1", "Sync", kNow + 120, kNow + 960)}));
    // The hook holds a reference to this flag, so flipping it changes the proxy's behaviour
    // between passes without setting a new hook.
    bool failTeam = true;
    proxy.setHook([&failTeam](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (failTeam && CalendarProxyServer::query(request).queryItemValue("calendarId") == "team") {
            return ScriptedReply::json(Json::object(), 500);
        }
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    runTask(calendars.fetchEvents());
    // Work did load, but its event is held back: an account's list counts only when all its
    // calendars have answered.
    EXPECT_TRUE(calendars.events().empty()) << "no complete pass yet";
    EXPECT_EQ(calendars.accountErrors().value("ada"), "Could not load events: Nylas API error 500");

    failTeam = false;
    runTask(calendars.fetchEvents());
    EXPECT_EQ(eventIds(calendars.events()), (QStringList{"w1", "t1"}));
    EXPECT_FALSE(calendars.accountErrors().contains("ada"));

    failTeam = true;
    // Work is emptied so that the two sources can be told apart. If the pass mixed fresh and old
    // results, w1 would vanish; its presence shows that the account's whole earlier list is used.
    proxyEvents("ada", "work", Json::array());
    runTask(calendars.fetchEvents());
    EXPECT_EQ(eventIds(calendars.events()), (QStringList{"w1", "t1"})) << "the last complete list stands in";
    EXPECT_TRUE(calendars.accountErrors().value("ada").startsWith("Could not load events: "));
}

TEST_F(CalendarRefresh, WithoutAUserTokenAPassKeepsTheLastEvents) {
    twoAccounts();
    proxyEvents("bob", "bob-main", Json::array({test::proxyEvent("b1", "Review", kNow, kNow + 60)}));
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    ASSERT_EQ(eventIds(calendars.events()), QStringList{"b1"});
    // Taken after the first refresh, so the comparison below shows that the pass without a token
    // sent nothing at all.
    const qsizetype requests = proxy.requests().size();

    token.reset();
    runTask(calendars.fetchEvents());
    EXPECT_EQ(proxy.requests().size(), requests);
    EXPECT_TRUE(calendars.reconnectAccountIDs().isEmpty()) << "no account is marked dead";
    EXPECT_EQ(eventIds(calendars.events()), QStringList{"b1"});
    EXPECT_TRUE(calendars.hasAccess());
}

TEST_F(CalendarRefresh, AStalledProxyTimesOutAndKeepsTheLastEvents) {
    // Set before makeService so that the requests of this test give up after 0.3 seconds, which
    // keeps the stalled pass short.
    requestTimeoutMs = 300;
    twoAccounts();
    proxyEvents("bob", "bob-main", Json::array({test::proxyEvent("b1", "Review", kNow, kNow + 60)}));
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    ASSERT_EQ(eventIds(calendars.events()), QStringList{"b1"});

    // Connections are taken and never answered: each request ends at its transfer timeout.
    proxy.setStalled(true);
    // Unlike a 401 or 404, a timeout leaves the grant in use: the account gets an error text, its
    // last events stay published and polling goes on.
    runTask(calendars.fetchEvents());
    EXPECT_GT(proxy.stalledConnections(), 0);
    EXPECT_EQ(eventIds(calendars.events()), QStringList{"b1"});
    for (const char* grant : {"ada", "bob"}) {
        EXPECT_EQ(calendars.accountErrors().value(grant), "Could not load events: Calendar connection timed out. Please try again.")
            << grant;
    }
    EXPECT_TRUE(calendars.reconnectAccountIDs().isEmpty()) << "a stall says nothing of the grants";
    EXPECT_TRUE(calendars.hasAccess());
    EXPECT_TRUE(calendars.isPolling());
    EXPECT_EQ(deadGrantReports(), 0);

    proxy.setStalled(false);
    runTask(calendars.fetchEvents());
    // Ada's calendars were never given events, so an empty calendar counts as a successful load
    // and clears her error too.
    EXPECT_TRUE(calendars.accountErrors().isEmpty()) << calendars.accountErrors().values().join(", ").toStdString();
}

TEST_F(CalendarRefresh, AsksDuringAPassFoldIntoOneMorePass) {
    twoAccounts();
    // Cleared by the hook on the first event request, so just that one stalls and the rest of the
    // passes can run through.
    bool stall = true;
    proxy.setHook([&stall](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (stall && CalendarProxyServer::proxyPath(request) == "/events") {
            stall = false;
            return ScriptedReply::stalled();
        }
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    // The wake signal below is heeded only while polling is on, and fetchEvents alone is not
    // relied on to turn it on.
    calendars.startPolling();
    bool firstDone = false;
    QCoro::Task<> first = calendars.fetchEvents();
    first.then([&firstDone] { firstDone = true; });
    // Makes sure the first pass is truly under way; asks made any earlier could start a pass
    // instead of joining one.
    ASSERT_TRUE(test::waitUntil([&] { return proxy.requestsTo("/events").size() == 1; }));
    int returnedAtOnce = 0;
    for (int i = 0; i < 3; ++i) {
        QCoro::Task<> extra = calendars.fetchEvents();
        extra.then([&returnedAtOnce] { ++returnedAtOnce; });
    }
    // Gives the three extra tasks a chance to finish. The first request is still unanswered, so
    // they can have returned only by leaving a note for later, which refreshPending shows.
    test::settle();
    EXPECT_EQ(returnedAtOnce, 3);
    EXPECT_TRUE(calendars.refreshPending());
    wake.didWake();  // a wake during the pass is one more ask, not a second pass beside it
    EXPECT_TRUE(proxy.answerStalled(ScriptedReply::json(Json{{"data", Json::array()}})));
    // The first caller's task ends only after the follow-up pass, which is why the total can be
    // checked straight away: 3 requests from the first pass and 3 from the single extra one.
    ASSERT_TRUE(test::waitUntil([&] { return firstDone; }));
    // Each pass asks three calendars: exactly two passes ran.
    EXPECT_EQ(proxy.requestsTo("/events").size(), 6);
    EXPECT_FALSE(calendars.isFetching());
}

TEST_F(CalendarRefresh, PollsEvery120SecondsAndAfterAWake) {
    twoAccounts();
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());
    ASSERT_TRUE(calendars.isPolling());
    // Integer division rounds a pass in progress down, so 5 requests count as 1 pass. The waits
    // below also require isFetching to be false, so that the next step does not start inside a
    // running pass.
    const auto passes = [&] { return proxy.requestsTo("/events").size() / 3; };
    ASSERT_EQ(passes(), 1);

    // The clock moves only when told to and the tick is called by hand, so the limit can be hit
    // exactly: 119 seconds is too early, one more makes 120.
    clock->advance(119);
    calendars.pollTick();
    test::settle();
    EXPECT_EQ(passes(), 1) << "not yet due";
    clock->advance(1);
    calendars.pollTick();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 2 && !calendars.isFetching(); }));

    // The clock has not moved since the last pass, so it is the wake alone that asks for this one.
    wake.didWake();
    ASSERT_TRUE(test::waitUntil([&] { return passes() == 3 && !calendars.isFetching(); }));

    // Once polling stops, neither a wake nor a tick 600 seconds later may start a pass, although
    // each would have done so before.
    calendars.stopPolling();
    wake.didWake();
    clock->advance(600);
    calendars.pollTick();
    test::settle();
    EXPECT_EQ(passes(), 3);
}

TEST_F(CalendarRefresh, AChangeOfTheSystemTimeNeitherDelaysNorHastensThePoll) {
    for (const qint64 step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        // Drops the previous round's service before the accounts are stored again, so the new one
        // starts from that list.
        service.reset();
        twoAccounts();
        CalendarService& calendars = makeService();
        // The proxy lives through both rounds and keeps its record, so each round counts from
        // where the last one ended.
        const qsizetype before = proxy.requestsTo("/events").size();
        runTask(calendars.refresh());
        const auto passes = [&] { return (proxy.requestsTo("/events").size() - before) / 3; };
        ASSERT_EQ(passes(), 1);

        // Shifts the time of day by an hour either way without any time having passed. If the
        // interval were measured by the time of day, the step forward would make the poll due at
        // once and the step back would delay it by an hour.
        clock->set(clock->now().addSecs(step));
        clock->advance(119);
        calendars.pollTick();
        test::settle();
        EXPECT_EQ(passes(), 1) << "not yet due";
        clock->advance(1);
        calendars.pollTick();
        EXPECT_TRUE(test::waitUntil([&] { return passes() == 2 && !calendars.isFetching(); }));
    }
}

TEST_F(CalendarRefresh, AnAccountRemovedDuringAPassIsLeftOut) {
    twoAccounts();
    proxyEvents("ada", "work", Json::array({test::proxyEvent("w1", "Standup", kNow, kNow + 60)}));
    proxyEvents("bob", "bob-main", Json::array({test::proxyEvent("b1", "Review", kNow, kNow + 60)}));
    // Holds the pass at its first event request, so the removal can happen while the pass is
    // suspended.
    bool stall = true;
    proxy.setHook([&stall](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (stall && CalendarProxyServer::proxyPath(request) == "/events") {
            stall = false;
            return ScriptedReply::stalled();
        }
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    bool passDone = false;
    QCoro::Task<> pass = calendars.fetchEvents();
    pass.then([&passDone] { passDone = true; });
    ASSERT_TRUE(test::waitUntil([&] { return proxy.requestsTo("/events").size() == 1; }));
    bool removed = false;
    QCoro::Task<> removal = calendars.removeAccount("ada");
    removal.then([&removed] { removed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return proxy.revokedGrants().contains("ada"); }));
    // The answer must wait until the account has left the list. Released sooner, it could be
    // handled while Ada is still there, and the test would no longer cover the late reply.
    ASSERT_TRUE(test::waitUntil([&] { return calendars.accounts().size() == 1; }));
    EXPECT_TRUE(proxy.answerStalled(
        ScriptedReply::json(Json{{"data", Json::array({test::proxyEvent("w1", "Standup", kNow, kNow + 60)})}})));
    ASSERT_TRUE(test::waitUntil([&] { return passDone && removed; }));
    // The late reply carried w1, so the pass has to look at the account list again after waiting.
    // Ada must also stay out of the remembered lists, or a later failed pass could bring her event
    // back.
    EXPECT_EQ(eventIds(calendars.events()), QStringList{"b1"});
    EXPECT_FALSE(calendars.lastSuccessfulEventsByAccount().contains("ada"));
    EXPECT_EQ(savedAccounts()->size(), 1u);
}

TEST_F(CalendarRefresh, RemovingAnAccount) {
    twoAccounts();
    CalendarService& calendars = makeService();
    runTask(calendars.refresh());

    // The backend cannot reach the grant: the account stays with an error.
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::proxyPath(request) == "/grant") return ScriptedReply::json(Json::object(), 500);
        return std::nullopt;
    });
    runTask(calendars.removeAccount("bob"));
    EXPECT_EQ(calendars.accounts().size(), 2u);
    EXPECT_EQ(calendars.accountErrors().value("bob"), "Could not remove account: Grant revoke failed: HTTP 500");

    // A grant the backend no longer knows (404) is removed.
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::proxyPath(request) == "/grant") return ScriptedReply::json(Json::object(), 404);
        return std::nullopt;
    });
    runTask(calendars.removeAccount("bob"));
    EXPECT_FALSE(calendars.accountErrors().contains("bob"));
    ASSERT_EQ(calendars.accounts().size(), 1u);
    EXPECT_TRUE(calendars.isPolling());
    // The hook still answers 404, so a second request would leave no error behind; only the
    // request count shows that none was made.
    const qsizetype revocations = proxy.requestsTo("/grant").size();
    runTask(calendars.removeAccount("bob"));  // gone already: no request
    EXPECT_EQ(proxy.requestsTo("/grant").size(), revocations);

    proxy.setHook({});
    runTask(calendars.removeAccount("ada"));
    // Bob is absent because the hook answered his requests before the proxy could record a
    // revocation.
    EXPECT_EQ(proxy.revokedGrants(), QStringList{"ada"});
    EXPECT_TRUE(calendars.accounts().empty());
    // An empty list is saved, which differs from having nothing stored.
    EXPECT_EQ(savedAccounts(), std::vector<CalendarAccount>{});
    EXPECT_FALSE(calendars.isPolling());
    EXPECT_FALSE(calendars.hasAccess());
}

TEST_F(CalendarRefresh, ChoosingCalendars) {
    twoAccounts(QSet<QString>{"team"});
    CalendarService& calendars = makeService();
    // Turning off the only enabled calendar leaves an empty selection: no events, no error.
    calendars.setEnabledCalendars("team", "ada", false);
    EXPECT_EQ(calendars.accounts()[0].enabledCalendarIDs, QSet<QString>{});
    // The change starts a pass by itself, as no refresh is called here. The one request is Bob's:
    // Ada's empty selection must not fall back to her primary calendar.
    ASSERT_TRUE(test::waitUntil([&] { return proxy.requestsTo("/events").size() == 1 && !calendars.isFetching(); }));
    EXPECT_EQ(eventRequestsFor("ada"), 0);
    EXPECT_FALSE(calendars.accountErrors().contains("ada"));

    // Without a selection, turning one on adds it to the primary calendar.
    calendars.setEnabledCalendars("extra", "bob", true);
    EXPECT_EQ(calendars.accounts()[1].enabledCalendarIDs, (QSet<QString>{"bob-main", "extra"}));
    // The new selection is already saved when the call returns. If the primary had not been
    // written into it, naming extra alone would have turned bob-main off.
    EXPECT_EQ((*savedAccounts())[1].enabledCalendarIDs, (QSet<QString>{"bob-main", "extra"}));
    calendars.setEnabledCalendars("x", "nobody", true);  // unknown account: nothing
    EXPECT_EQ(calendars.accounts().size(), 2u);
}

TEST_F(CalendarRefresh, LoadingACalendarList) {
    // The proxy's list differs from the stored one in both directions: new has appeared and gone
    // has vanished. After loading, new is listed but not selected, so a calendar that turns up
    // later is not switched on unasked.
    proxyGrant("ada", "ada@example.com", {{"work", "Work", true}, {"new", "New", false}});
    storeAccounts({storedAccount("ada", "ada@example.com", {{"work", "Work", true}, {"gone", "Gone", false}},
                                 QSet<QString>{"work", "gone"}),
                   storedAccount("bob", "bob@example.com", {{"b", "B", true}})});
    proxyGrant("bob", "bob@example.com", {{"b", "B", true}});
    CalendarService& calendars = makeService();

    // A calendar that has gone leaves the selection.
    runTask(calendars.loadCalendars("ada"));
    EXPECT_EQ(calendars.accounts()[0].calendars,
              (std::vector<NylasCalendar>{{"work", "Work", true}, {"new", "New", false}}));
    EXPECT_EQ(calendars.accounts()[0].enabledCalendarIDs, QSet<QString>{"work"});
    EXPECT_EQ((*savedAccounts())[0], calendars.accounts()[0]);

    // An unchanged list saves nothing (a save would fail here) and clears the account's error.
    keychain->failAddsOf(CalendarService::kAccountsItem);
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::query(request).queryItemValue("grantId") == "bob") {
            return ScriptedReply::json(Json::object(), 503);
        }
        return std::nullopt;
    });
    runTask(calendars.loadCalendars("bob"));
    EXPECT_EQ(calendars.accountErrors().value("bob"), "Could not load calendars: Calendar list failed: HTTP 503");
    proxy.setHook({});
    // The adds still fail here, so an attempt to save the unchanged list would have left a keyring
    // error in place of a cleared one.
    runTask(calendars.loadCalendars("bob"));
    EXPECT_FALSE(calendars.accountErrors().contains("bob"));

    // A changed list that cannot be saved puts the account back.
    proxyGrant("bob", "bob@example.com", {{"c", "C", false}});
    // The list arrives and differs, but the save fails, so the account in memory is restored to b.
    // Otherwise the running service and the stored list would disagree.
    runTask(calendars.loadCalendars("bob"));
    EXPECT_EQ(calendars.accounts()[1].calendars, (std::vector<NylasCalendar>{{"b", "B", true}}));
    EXPECT_EQ(calendars.accountErrors().value("bob"),
              "Could not load calendars: Keyring save failed with status 7");
}

TEST_F(CalendarRefresh, AnAccountRemovedWhileItsListLoadsIsLeftAlone) {
    proxyGrant("ada", "ada@example.com", {{"work", "Work", true}});
    storeAccounts({storedAccount("ada", "ada@example.com")});
    proxy.setHook([](const RecordedRequest& request) -> std::optional<ScriptedReply> {
        if (CalendarProxyServer::proxyPath(request) == "/calendars") return ScriptedReply::stalled();
        return std::nullopt;
    });
    CalendarService& calendars = makeService();
    bool loaded = false;
    QCoro::Task<> loading = calendars.loadCalendars("ada");
    loading.then([&loaded] { loaded = true; });
    ASSERT_TRUE(test::waitUntil([&] { return proxy.requestsTo("/calendars").size() == 1; }));
    // Removing the hook does not release the request already stalled; it only lets later requests
    // be answered normally.
    proxy.setHook({});
    runTask(calendars.removeAccount("ada"));
    // The reply is valid and belongs to an account that no longer exists. Writing it back by a
    // remembered position or copy would revive Ada, so the account has to be looked up again after
    // the wait.
    EXPECT_TRUE(proxy.answerStalled(ScriptedReply::json(
        Json{{"data", Json::array({Json{{"id", "work"}, {"name", "Work"}, {"is_primary", true}}})}})));
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }));
    EXPECT_TRUE(calendars.accounts().empty());
    // Checks the stored list as well, since a late save could bring the account back at the next
    // start even with the list in memory empty.
    EXPECT_EQ(savedAccounts(), std::vector<CalendarAccount>{});
}

}  // namespace
}  // namespace quorix

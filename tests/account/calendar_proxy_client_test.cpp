/*
 * Checks the proxy client on its own, without the calendar service, by running its calls against
 * the loopback proxy and comparing both the results and the requests the proxy recorded. SetUp
 * builds the client with a token source that counts its lookups. answer() and pages() install a
 * hook that takes over the replies for one path, and a new hook replaces the one before. The tests
 * go from the wire format through error statuses and the handling of the token to paging limits
 * and incomplete elements. Recorded requests pile up within a test, so tables of cases compare
 * counts before and after.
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

class CalendarProxy : public test::CalendarFixture {
protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // Same certificates and token as environment() would give a service. The lookup reads
        // token at each call, so a test can clear it after the client is built.
        CalendarProxyOptions options{proxy.baseUrl(), proxy.caCertificates(),
                                     [this]() -> QCoro::Task<std::optional<QString>> {
                                         ++tokenLookups;
                                         co_return std::optional<QString>(token);  // a copy: QCoro moves from an lvalue it returns
                                     }};
        client = std::make_unique<CalendarProxyClient>(options);
    }

    // Answers every request to `path` with `reply`.
    void answer(const QString& path, ScriptedReply reply) {
        // path and reply are captured by copy because the hook outlives this call. Requests to
        // other paths get nullopt and with it the proxy's normal reply.
        proxy.setHook([path, reply](const RecordedRequest& request) -> std::optional<ScriptedReply> {
            if (CalendarProxyServer::proxyPath(request) == path) return reply;
            return std::nullopt;
        });
    }

    // Answers `path` with pages whose cursors are given in order (none: the last page).
    void pages(const QString& path, std::vector<std::optional<std::string>> cursors, const Json& item) {
        // The counter sits behind a shared pointer because the lambda's own captures are const and
        // a copied hook must go on counting from the same place. Each call of pages() starts a new
        // count at 0.
        auto index = std::make_shared<std::size_t>(0);
        proxy.setHook([=](const RecordedRequest& request) -> std::optional<ScriptedReply> {
            if (CalendarProxyServer::proxyPath(request) != path) return std::nullopt;
            const std::size_t at = (*index)++;
            Json body{{"data", Json::array({item})}};
            // The cursor is left out at nullopt or past the end of the list. With 19 cursors,
            // requests 1 to 19 get one and request 20 (at is 19) gets the last page. An empty
            // string is still sent as a cursor.
            if (at < cursors.size() && cursors[at]) body["next_cursor"] = *cursors[at];
            return ScriptedReply::json(body);
        });
    }

    QString errorOf(const CalendarFailure& failure) { return failure.description(); }

    std::unique_ptr<CalendarProxyClient> client;
};

TEST_F(CalendarProxy, SpeaksTheFiveCallsOfTheWireFormat) {
    // The ids hold characters with a meaning in a query string. Put in unescaped, g+1&x=y would
    // arrive as grantId g+1 plus an item x=y, and a percent sign would start an escape.
    proxyGrant("g+1&x=y", "ada@example.com", {{"c 1/%", "Work", true}});
    proxyEvents("g+1&x=y", "c 1/%", Json::array({test::proxyEvent("e1", "Standup", kNow + 60, kNow + 960)}));

    const auto address = runTask(client->authURL("google", "http://127.0.0.1:8976/nylas/callback", "STATE"));
    ASSERT_TRUE(address) << errorOf(address.error()).toStdString();
    EXPECT_EQ(address->scheme(), "https");
    const auto calendars = runTask(client->listCalendars("g+1&x=y"));
    ASSERT_TRUE(calendars) << errorOf(calendars.error()).toStdString();
    EXPECT_EQ(*calendars, (std::vector<NylasCalendar>{{"c 1/%", "Work", true}}));
    // No time window is passed: the client takes it from the shared clock, so the manual clock
    // gives the exact start and end checked below.
    const auto events = runTask(client->listEvents("g+1&x=y", "c 1/%"));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().title, "Standup");
    ASSERT_TRUE(runTask(client->revokeGrant("g+1&x=y")));

    const QList<RecordedRequest>& sent = proxy.requests();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_TRUE(sent[0].path.startsWith("/functions/v1/api/nylas/auth-url"));
    EXPECT_EQ(sent[0].header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent[0].header("authorization"), QByteArray("Bearer user-token"));
    // ordered_json compares members in sequence, so the field order is fixed here along with the
    // values.
    EXPECT_EQ(sent[0].json(), (Json{{"provider", "google"}, {"redirectURI", "http://127.0.0.1:8976/nylas/callback"},
                                   {"state", "STATE"}}));
    // Identifiers reach the proxy as themselves, never as more query items.
    const QUrlQuery calendarQuery = CalendarProxyServer::query(sent[1]);
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_EQ(calendarQuery.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{"grantId", "g+1&x=y"}, {"limit", "200"}}));
    const QUrlQuery eventQuery = CalendarProxyServer::query(sent[2]);
    EXPECT_EQ(eventQuery.queryItems(QUrl::FullyDecoded),
              (QList<std::pair<QString, QString>>{{"grantId", "g+1&x=y"},
                                                  {"calendarId", "c 1/%"},
                                                  {"start", QString::number(kNow)},
                                                  {"end", QString::number(kNow + 86400)},
                                                  {"limit", "200"}}));
    EXPECT_FALSE(sent[2].header("content-type").has_value());
    EXPECT_EQ(sent[3].method, "DELETE");
    EXPECT_EQ(sent[3].json(), (Json{{"grantId", "g+1&x=y"}}));
    // One lookup per request; the client does not keep the token between calls.
    EXPECT_EQ(tokenLookups, 4);
}

TEST_F(CalendarProxy, WithoutATokenRequestsGoOutBareAndAreRefused) {
    token.reset();
    const auto address = runTask(client->authURL("google", "http://127.0.0.1:8976/nylas/callback", "S"));
    ASSERT_FALSE(address);
    EXPECT_EQ(errorOf(address.error()), "Calendar auth failed: not signed in — sign in to Quorix and try again");
    EXPECT_FALSE(proxy.requests().back().header("authorization").has_value());
    // The grant exists, so the refusal below comes from the missing token. For events that is
    // reported as tokenExpired, while authURL speaks of not being signed in.
    proxyGrant("g1", "ada@example.com", {});
    const auto events = runTask(client->listEvents("g1", "primary"));
    ASSERT_FALSE(events);
    EXPECT_TRUE(events.error().is(CalendarError::Kind::tokenExpired));
}

TEST_F(CalendarProxy, ReplyStatusesBecomeTheirErrors) {
    struct Case {
        const char* name;
        QString path;
        ScriptedReply reply;
        // Wraps one client call so that calls with different result types fit a single table;
        // nullopt means success.
        std::function<QCoro::Task<std::optional<CalendarFailure>>(CalendarProxyClient&)> call;
        std::optional<QString> expected;  // none: succeeds
    };
    // The wrappers capture nothing: a coroutine lambda's captures stay in the lambda object and
    // are not copied into the coroutine's frame. The client comes in by reference and has to
    // outlive the task.
    const auto auth = [](CalendarProxyClient& c) -> QCoro::Task<std::optional<CalendarFailure>> {
        auto asking = c.authURL("google", "http://127.0.0.1:8976/nylas/callback", "S");
        const auto result = co_await asking;
        co_return result ? std::nullopt : std::optional(result.error());
    };
    const auto exchange = [](CalendarProxyClient& c) -> QCoro::Task<std::optional<CalendarFailure>> {
        auto exchanging = c.exchangeToken("code", "http://127.0.0.1:8976/nylas/callback");
        const auto result = co_await exchanging;
        co_return result ? std::nullopt : std::optional(result.error());
    };
    const auto revoke = [](CalendarProxyClient& c) -> QCoro::Task<std::optional<CalendarFailure>> {
        auto revoking = c.revokeGrant("g1");
        const auto result = co_await revoking;
        co_return result ? std::nullopt : std::optional(result.error());
    };
    const auto calendars = [](CalendarProxyClient& c) -> QCoro::Task<std::optional<CalendarFailure>> {
        auto listing = c.listCalendars("g1");
        const auto result = co_await listing;
        co_return result ? std::nullopt : std::optional(result.error());
    };
    const auto events = [](CalendarProxyClient& c) -> QCoro::Task<std::optional<CalendarFailure>> {
        auto listing = c.listEvents("g1", "primary");
        const auto result = co_await listing;
        co_return result ? std::nullopt : std::optional(result.error());
    };
    const Json emptyPage{{"data", Json::array()}};
    // The same status means different things per call. 404 is success for a revocation, a dead
    // grant for events and a plain HTTP error for the calendar list. 201 passes for authorisation
    // but not for the two lists. The detail in a message is the error field if it is text, else
    // the message field, else HTTP and the status: error 5 with message m gives m. A 401 in the
    // exchange overrides its text x. The last case passes 64 << 20, which is 67108864, well over 8
    // MB.
    const std::vector<Case> cases = {
        {"auth 201 with an https url passes", "/auth-url", ScriptedReply::json(Json{{"url", "https://x.example/a"}}, 201),
         auth, std::nullopt},
        {"auth url over plain http is refused", "/auth-url", ScriptedReply::json(Json{{"url", "http://x.example/a"}}), auth,
         QString("Failed to parse calendar data: Could not parse auth URL")},
        {"auth url that is not text", "/auth-url", ScriptedReply::json(Json{{"url", 5}}), auth,
         QString("Failed to parse calendar data: Could not parse auth URL")},
        {"auth refused with an error text", "/auth-url", ScriptedReply::json(Json{{"error", "bad provider"}}, 400), auth,
         QString("Calendar auth failed: bad provider")},
        {"only a message", "/auth-url", ScriptedReply::json(Json{{"message", "later"}}, 503), auth,
         QString("Calendar auth failed: later")},
        {"a numeric error and a message", "/auth-url", ScriptedReply::json(Json{{"error", 5}, {"message", "m"}}, 500), auth,
         QString("Calendar auth failed: m")},
        {"a body that is not JSON", "/exchange-token", ScriptedReply::raw(500, "oops"), exchange,
         QString("Calendar token exchange failed: HTTP 500")},
        {"exchange 401", "/exchange-token", ScriptedReply::json(Json{{"error", "x"}}, 401), exchange,
         QString("Calendar token exchange failed: not signed in — sign in to Quorix and try again")},
        {"revoke 404 succeeds", "/grant", ScriptedReply::json(Json::object(), 404), revoke, std::nullopt},
        {"revoke 500", "/grant", ScriptedReply::json(Json::object(), 500), revoke, QString("Grant revoke failed: HTTP 500")},
        {"calendar list 401", "/calendars", ScriptedReply::json(Json::object(), 401), calendars,
         QString("Calendar list failed: HTTP 401")},
        {"calendar list 404", "/calendars", ScriptedReply::json(Json::object(), 404), calendars,
         QString("Calendar list failed: HTTP 404")},
        {"calendar list 201", "/calendars", ScriptedReply::json(emptyPage, 201), calendars,
         QString("Calendar list failed: HTTP 201")},
        {"event list 201", "/events", ScriptedReply::json(emptyPage, 201), events, QString("Nylas API error 201")},
        {"event list 404 is a dead grant", "/events", ScriptedReply::json(Json::object(), 404), events,
         QString("Calendar access expired. Reconnect in Settings.")},
        {"a page without data", "/events", ScriptedReply::json(Json{{"items", Json::array()}}), events,
         QString("Failed to parse calendar data: Could not parse events")},
        {"a page over the reply size limit", "/events", ScriptedReply::streamed(ScriptedReply::json(emptyPage), 64LL << 20),
         events, QString("The reply was larger than 8 MB and was not read.")},
    };
    for (const Case& c : cases) {
        answer(c.path, c.reply);
        const std::optional<CalendarFailure> failure = runTask(c.call(*client));
        EXPECT_EQ(failure ? std::optional(failure->description()) : std::nullopt, c.expected) << c.name;
    }
}

TEST_F(CalendarProxy, TheBearerTokenGoesToTheBackendOnly) {
    // Another https peer the backend's answers point to; it trusts the same test certificate.
    CalendarProxyServer elsewhere;
    ASSERT_TRUE(elsewhere.start()) << elsewhere.errorText().toStdString();
    // The second server would accept the token, so a followed redirect would really be served and
    // show up in its list of requests.
    elsewhere.acceptToken("user-token");
    proxyGrant("g1", "ada@example.com", {{"primary", "Work", true}});
    const QUrl target = elsewhere.baseUrl();
    proxy.setHook([target](const RecordedRequest&) -> std::optional<ScriptedReply> {
        // 307 keeps the method and body when followed, so even the POST and DELETE would be
        // repeated in full at the other address.
        ScriptedReply reply = ScriptedReply::raw(307, {});
        QUrl moved = target;
        moved.setPath(QStringLiteral("/functions/v1/api/nylas/events"));
        reply.headers.append({"Location", moved.toEncoded()});
        return reply;
    });
    const auto address = runTask(client->authURL("google", "http://127.0.0.1:8976/nylas/callback", "S"));
    ASSERT_FALSE(address);
    EXPECT_EQ(errorOf(address.error()), "The calendar service answered with a redirect (HTTP 307), which is not followed");
    const auto events = runTask(client->listEvents("g1", "primary"));
    ASSERT_FALSE(events);
    EXPECT_FALSE(events.error().is(CalendarError::Kind::tokenExpired)) << "a redirect says nothing of the grant";
    EXPECT_FALSE(runTask(client->revokeGrant("g1")));
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the token was handed to another address";

    // A backend the session service would not use is refused before the token is read.
    struct Unusable {
        const char* name;
        QUrl backend;
    };
    const std::vector<Unusable> unusable = {
        {"not configured", QUrl()},
        {"the placeholder", QUrl("https://YOUR_PROJECT.supabase.co")},
        {"plain http to another computer", QUrl("http://calendar.example.com")},
    };
    for (const Unusable& u : unusable) {
        SCOPED_TRACE(u.name);
        tokenLookups = 0;
        CalendarProxyClient refusing(CalendarProxyOptions{u.backend, {}, [this]() -> QCoro::Task<std::optional<QString>> {
                                                             ++tokenLookups;
                                                             co_return std::optional<QString>(token);
                                                         }});
        const auto listed = runTask(refusing.listEvents("g1", "primary"));
        ASSERT_FALSE(listed);
        EXPECT_EQ(errorOf(listed.error()), "Calendars need the account service, which is not configured.");
        // Zero lookups show that the address is judged before the token is fetched, so an unusable
        // backend cannot receive it.
        EXPECT_EQ(tokenLookups, 0);
    }
}

TEST_F(CalendarProxy, PagingFollowsCursorsUpToTwentyPages) {
    const Json calendar{{"id", "c"}, {"name", "Work"}, {"is_primary", true}};
    const Json event = test::proxyEvent("e", "T", kNow, kNow + 60);
    struct Case {
        const char* name;
        QString path;
        std::vector<std::optional<std::string>> cursors;
        std::optional<QString> expectedError;
        int expectedRequests;
    };
    // Nineteen different cursors, "1" to "19", make twenty pages, the last without a cursor.
    std::vector<std::optional<std::string>> nineteenNew;
    for (int i = 1; i <= 19; ++i) nineteenNew.push_back(std::to_string(i));
    std::vector<std::optional<std::string>> twentyNew = nineteenNew;
    twentyNew.push_back("20");
    // Page 20 hands out "3", which page 3 gave before.
    std::vector<std::optional<std::string>> repeatOnTwentieth = nineteenNew;
    repeatOnTwentieth.push_back("3");
    // The repeat check comes before the page cap: on page 20 both would apply, and the repeat is
    // reported. Twenty pages are allowed if the twentieth has no cursor; a new cursor there fails
    // the calendar list, though no 21st request is sent. In the first case the second page repeats
    // the empty cursor, hence two requests.
    const std::vector<Case> cases = {
        {"an empty cursor is a cursor, a second one repeats", "/calendars", {"", ""},
         QString("Failed to parse calendar data: Repeated calendar page cursor"), 2},
        {"a repeat on the 20th page is a repeat, not the cap", "/events", repeatOnTwentieth,
         QString("Failed to parse calendar data: Repeated event page cursor"), 20},
        {"the calendar list past 20 pages fails", "/calendars", twentyNew, QString("Calendar list exceeded page limit"), 20},
        {"twenty pages that end", "/calendars", nineteenNew, std::nullopt, 20},
    };
    for (const Case& c : cases) {
        const qsizetype before = proxy.requests().size();
        pages(c.path, c.cursors, c.path == QLatin1String("/calendars") ? calendar : event);
        std::optional<QString> error;
        if (c.path == QLatin1String("/calendars")) {
            const auto result = runTask(client->listCalendars("g1"));
            if (!result) error = result.error().description();
        } else {
            const auto result = runTask(client->listEvents("g1", "c"));
            if (!result) error = result.error().description();
        }
        EXPECT_EQ(error, c.expectedError) << c.name;
        EXPECT_EQ(proxy.requests().size() - before, c.expectedRequests) << c.name;
    }
    // The second request of the empty-cursor case carried an empty page token.
    const QUrlQuery second = CalendarProxyServer::query(proxy.requests()[1]);
    // hasQueryItem is needed beside the value: queryItemValue answers an empty string for an
    // absent item too.
    EXPECT_TRUE(second.hasQueryItem("page_token"));
    EXPECT_EQ(second.queryItemValue("page_token"), "");
}

TEST_F(CalendarProxy, TheTwentiethEventPageReturnsWhatWasFetchedWithOneWindowAndATokenPerPage) {
    // The clock moves while the pages arrive; the window must not.
    auto served = std::make_shared<int>(0);
    proxy.setHook([this, served](const RecordedRequest&) -> std::optional<ScriptedReply> {
        // Seven seconds per request add up to 140 over twenty pages. A client that read the clock
        // for each page would ask for kNow + 7 on the second.
        clock->advance(7);
        Json body{{"data", Json::array({test::proxyEvent(QStringLiteral("e%1").arg(*served), "T", kNow, kNow + 60)})}};
        // Raised after the id was made: the first page holds e0 and the cursor "1". No cursor
        // repeats and no page is the last, so the page limit is what ends the listing.
        body["next_cursor"] = std::to_string(++*served);
        return ScriptedReply::json(body);
    });
    test::MessageCapture log;
    tokenLookups = 0;
    const auto events = runTask(client->listEvents("g1", "c"));
    // Reaching the limit is a success for events, unlike the calendar list, which fails with an
    // error.
    ASSERT_TRUE(events);
    EXPECT_EQ(events->size(), 20u);
    EXPECT_EQ(proxy.requests().size(), 20);
    EXPECT_EQ(tokenLookups, 20);
    EXPECT_TRUE(log.contains("Event list reached 20 pages; returning fetched events"));
    for (const RecordedRequest& request : proxy.requests()) {
        const QUrlQuery query = CalendarProxyServer::query(request);
        EXPECT_EQ(query.queryItemValue("start"), QString::number(kNow));
        EXPECT_EQ(query.queryItemValue("end"), QString::number(kNow + 86400));
    }
}

TEST_F(CalendarProxy, ListsKeepWhatWasAskedForPerPageAndInAll) {
    struct Case {
        const char* name;
        QString path;
        int perPage;         // elements the proxy sends in each page
        int pages;           // pages that carry a next cursor before the last one (-1: every page does)
        int expectedItems;
        int expectedRequests;
        // True when the listing is cut at 1000 while the proxy still offers more; ending exactly
        // at 1000 is not a cut.
        bool reachesTheTotal;
    };
    // At most 200 elements are kept per page and 1000 events in all. Three pages of 600 give 3 *
    // 200 = 600. Without end, 1000 is reached after 5 such pages. Pages of 150 give 900 after six,
    // so the seventh brings 1050 and 50 are dropped. Five pages of 200 end by themselves at 1000.
    // One page of 500 calendars leaves 200.
    const std::vector<Case> cases = {
        {"three pages of 600 events", "/events", 600, 2, 600, 3, false},
        {"pages of 600 events without end", "/events", 600, -1, 1000, 5, true},
        {"pages of 150 events without end", "/events", 150, -1, 1000, 7, true},
        {"exactly five full pages", "/events", 200, 4, 1000, 5, false},
        {"one page of 500 calendars", "/calendars", 500, 0, 200, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto served = std::make_shared<int>(0);
        proxy.setHook([c, served](const RecordedRequest& request) -> std::optional<ScriptedReply> {
            if (CalendarProxyServer::proxyPath(request) != c.path) return std::nullopt;
            const int page = (*served)++;
            Json data = Json::array();
            for (int i = 0; i < c.perPage; ++i) {
                const QString id = QStringLiteral("p%1-%2").arg(page).arg(i);
                data.push_back(c.path == QLatin1String("/events") ? test::proxyEvent(id, "T", kNow, kNow + 60)
                                                                  : Json{{"id", id.toStdString()}, {"name", "C"}});
            }
            Json body{{"data", data}};
            // pages counts cursors, not pages: with 4, pages 0 to 3 carry one and page 4 is the
            // fifth and last.
            if (c.pages < 0 || page < c.pages) body["next_cursor"] = std::to_string(page + 1);
            return ScriptedReply::json(body);
        });
        test::MessageCapture log;
        const qsizetype before = proxy.requests().size();
        QStringList ids;
        if (c.path == QLatin1String("/events")) {
            const auto events = runTask(client->listEvents("g1", "c"));
            ASSERT_TRUE(events);
            for (const CalendarEvent& event : *events) ids << event.id;
        } else {
            const auto calendars = runTask(client->listCalendars("g1"));
            ASSERT_TRUE(calendars);
            for (const NylasCalendar& calendar : *calendars) ids << calendar.id;
        }
        EXPECT_EQ(ids.size(), c.expectedItems);
        EXPECT_EQ(proxy.requests().size() - before, c.expectedRequests);
        // The first 200 of each page, in order.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // Maps a position in the result back to page and element. With 150 per page, item 160
            // must be p1-10; with 600, of which 200 are kept, item 450 must be p2-50.
            const int kept = std::min(c.perPage, 200);
            ASSERT_EQ(ids[i], QStringLiteral("p%1-%2").arg(i / kept).arg(i % kept)) << i;
        }
        EXPECT_EQ(log.contains("Event list reached 1000 events; returning fetched events"), c.reachesTheTotal);
        // mid(1) drops the leading slash, so the text reads events or calendars. A page of exactly
        // 200 must not log it.
        EXPECT_EQ(log.contains(QStringLiteral("Calendar service sent %1 ").arg(c.perPage) +
                               QString(c.path).mid(1) + " in one page where 200 were asked for; the first 200 are kept"),
                  c.perPage > 200);
    }
}

TEST_F(CalendarProxy, CalendarElementsTakeDefaultsOrAreSkipped) {
    // Three elements that cover the gaps: an id alone gets the default name and false; one without
    // an id is dropped; a name or flag of the wrong type counts as absent, so b also gets Calendar
    // and false.
    answer("/calendars", ScriptedReply::json(Json{
                             {"data", Json::array({Json{{"id", "a"}}, Json{{"name", "no id"}},
                                                   Json{{"id", "b"}, {"name", 3}, {"is_primary", "yes"}}})}}));
    const auto calendars = runTask(client->listCalendars("g1"));
    ASSERT_TRUE(calendars);
    EXPECT_EQ(*calendars, (std::vector<NylasCalendar>{{"a", "Calendar", false}, {"b", "Calendar", false}}));
}

}  // namespace
}  // namespace quorix

// The knowledge graph on a real store, against a Linear peer and the real keyring.
#include "integration_fixture.h"

#include "integrations/knowledge_graph_service.h"
#include "model/action_item.h"
#include "model/contradiction.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/store_notifications.h"
#include "model/transcript.h"
#include "support/event_loop.h"
#include "support/message_capture.h"
#include "support/saved_rows.h"
#include "support/store_sql.h"

#include <QTimer>

#include <qcoro/qcorotask.h>

#include <sqlite3.h>

namespace quorix {
namespace {

using P = IntegrationPlatform;

// Minutes count from one fixed start, 09:00 UTC on 2 March 2026, so at(0) is the start itself and
// at(1) is 09:01. A fixed UTC instant keeps the rows the same whatever the clock or time zone of
// the machine.
QDateTime at(int minutes) {
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC).addSecs(minutes * 60);
}

// Member order matters here. Members are destroyed from the last to the first, so graph goes
// before the context and container that its callables read through this, and storeFolder, which
// holds the store file, goes last.
class KnowledgeGraphTest : public test::IntegrationFixture {
protected:
    void SetUp() override {
        IntegrationFixture::SetUp();
        // A fatal failure or a skip in the base SetUp() returns only from that function, so it has
        // to be asked for here before anything is built on top of it.
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(storeFolder.isValid());
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
        // The context and the container are handed over as callables that read the members at the
        // time of the call, while the service goes in as a plain pointer. The fixture must
        // therefore outlive every pass it starts.
        graph.configure(KnowledgeGraphEnvironment{[this] { return context; }, service.get(), [this] { return container; }});
        // The peer has to know the token before connectLinear() presents the same string.
        peers.addLinearToken("lin_api_good", "Grace");
    }

    void connectLinear() {
        ASSERT_TRUE(QCoro::waitFor(service->connect(P::linear, QStringLiteral("lin_api_good"))).has_value());
    }

    // No list and an empty list differ: std::nullopt leaves the meeting without a summary, while
    // an empty list gives it a summary without action items. Statement i runs from minute i to
    // minute i + 1, so the order in time is the order of the list.
    std::shared_ptr<Meeting> meetingWith(const QStringList& statements, const std::optional<QStringList>& actionItems) {
        auto meeting = Meeting::create(QStringLiteral("Planning"), at(0), MeetingType::virtualMeeting);
        context->insert(meeting);
        int minute = 0;
        for (const QString& text : statements) {
            auto statement = Transcript::create(text, at(minute), at(minute + 1), AudioSource::microphone);
            context->insert(statement);
            statement->setMeeting(meeting);
            ++minute;
        }
        if (actionItems) summarise(meeting, *actionItems);
        // The rows are committed before the id is handed to a pass, which does its writing in
        // another context than this one.
        EXPECT_TRUE(context->save().has_value());
        return meeting;
    }

    // A new summary for the meeting with these action items (the old one and its items go).
    std::shared_ptr<MeetingSummary> summarise(const std::shared_ptr<Meeting>& meeting, const QStringList& actionItems) {
        // The items are removed one by one before the summary that holds them. Nothing is saved
        // here: meetingWith() saves after the call, and a test that calls this directly has to
        // save by itself.
        if (auto previous = meeting->summary()) {
            for (const auto& item : previous->actionItems()) context->remove(item);
            context->remove(previous);
        }
        auto summary = MeetingSummary::create(QStringLiteral("Summary"), {}, {}, QStringLiteral("claude"),
                                              QStringLiteral("m"), meeting);
        context->insert(summary);
        for (const QString& text : actionItems) context->insert(ActionItem::create(text, std::nullopt, nullptr, summary));
        return summary;
    }

    // waitFor() turns the event loop until the coroutine has ended, so the rows can be checked as
    // soon as this returns. Tests that need to act in the middle of a pass call graph.process()
    // themselves and keep the task.
    void process(const std::shared_ptr<Meeting>& meeting) { QCoro::waitFor(graph.process(meeting->id())); }
    QString storePath() const { return storeFolder.filePath(QStringLiteral("Quorix.store")); }

    // The saved links as "sourceType platform:externalID", in insertion order.
    QStringList savedLinks() {
        QStringList out;
        for (const auto& link : test::readSaved<ExternalLink>(*container, readers)) {
            out << link->sourceType() + QLatin1Char(' ') + link->platform() + QLatin1Char(':') + link->externalID();
        }
        return out;
    }
    std::vector<std::shared_ptr<Contradiction>> savedContradictions() {
        return test::readSaved<Contradiction>(*container, readers);
    }

    QTemporaryDir storeFolder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    // Held by the fixture, so a context that readSaved() puts here lives on while a test still
    // looks at the rows it returned.
    std::vector<std::shared_ptr<ModelContext>> readers;
    KnowledgeGraphService graph;
};

TEST_F(KnowledgeGraphTest, WritesLinksForStatementsAndActionItemsAndAContradictionForAFinishedIssue) {
    connectLinear();
    peers.addLinearIssue({"ENG-42", "Fix login", "Done", "https://linear.app/acme/issue/ENG-42"});
    const QString thread = QStringLiteral("https://acme.slack.com/archives/C01/p1");
    // The thread address occurs in all three statements and is wanted once, because statement
    // references are made distinct over the whole meeting. Action items keep each mention: ENG-42
    // twice in one item gives two links. That makes two statement links and three item links.
    auto meeting = meetingWith({thread, QStringLiteral("as said in ") + thread + QStringLiteral(" and #dev"), thread},
                               QStringList{QStringLiteral("Close ENG-42 and ENG-42 today"), QStringLiteral("Write the PLAT-7 notes")});
    process(meeting);

    EXPECT_EQ(savedLinks(), (QStringList{"meeting slack:" + thread, "meeting slack:dev", "actionItem linear:ENG-42",
                                         "actionItem linear:ENG-42", "actionItem jira:PLAT-7"}));
    const auto contradictions = savedContradictions();
    ASSERT_EQ(contradictions.size(), 2u) << "the key named twice is looked up twice";
    const auto& first = contradictions.front();
    // The spoken side quotes the full text of the action item, not just the key found in it.
    EXPECT_EQ(first->spokenSource(), "Action item: Close ENG-42 and ENG-42 today");
    EXPECT_EQ(first->writtenSource(), "Linear ENG-42 is marked as Done");
    EXPECT_EQ(first->writtenPlatform(), "linear");
    EXPECT_EQ(first->writtenURL(), QStringLiteral("https://linear.app/acme/issue/ENG-42"));
    EXPECT_EQ(first->severityRaw(), "warning");
    EXPECT_FALSE(first->isResolved());
    ASSERT_NE(first->spokenMeeting(), nullptr);
    EXPECT_EQ(first->spokenMeeting()->id(), meeting->id());
    EXPECT_EQ(peers.linearSearches(), (QStringList{"ENG-42", "ENG-42"})) << "Jira keys are never looked up";
}

// The state is compared without regard to case, and both spellings of cancelled count. Each state
// gets an issue and a meeting of its own, with keys from QA-1 to QA-7, so that no case can be
// answered by the issue of another.
TEST_F(KnowledgeGraphTest, OnlyDoneAndCancelledStatesMakeContradictions) {
    connectLinear();
    struct Case {
        const char* state;
        bool contradiction;
    };
    const Case cases[] = {{"Done", true},         {"DONE", true},     {"Cancelled", true}, {"CANCELLED", true},
                          {"Canceled", true},     {"In Progress", false}, {"Backlog", false}};
    int number = 1;
    for (const Case& c : cases) {
        const QString key = QStringLiteral("QA-%1").arg(number++);
        peers.addLinearIssue({key, "Issue", c.state, "https://linear.app/acme/issue/" + key});
        auto meeting = meetingWith({}, QStringList{QStringLiteral("Check ") + key});
        process(meeting);
        // Counted for this meeting alone, since the contradictions of the earlier cases are still
        // in the store.
        auto found = context->fetchCount(FetchDescriptor<Contradiction>(Contradiction::Fields::spokenMeeting == meeting));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.contradiction ? 1 : 0) << c.state;
    }
}

TEST_F(KnowledgeGraphTest, AnAnswerNamingMoreIssuesThanAMeetingHasSendsABoundedNumberOfLookUps) {
    connectLinear();
    // Twenty references above the cap. The log line expected below spells the cap out as 100, so
    // this comes to 120 keys, and a changed cap needs new texts there and in the ENG-100 check.
    const int named = KnowledgeGraphService::kMaxLinearLookUps + 20;
    QStringList items;
    for (int i = 1; i <= named; ++i) {
        const QString key = QStringLiteral("ENG-%1").arg(i);
        peers.addLinearIssue({key, "Issue", "Done", "https://linear.app/acme/issue/" + key});
        // A new item opens at 1, 11, 21 and so on, so each of the 12 items names ten keys. The cap
        // is thus shown to count references across items rather than items. As i starts at 1, the
        // list is never empty when last() is called.
        if (i % 10 == 1) items << QStringLiteral("Close");
        items.last() += QLatin1Char(' ') + key;
    }
    auto meeting = meetingWith({}, items);
    // Must exist before the pass runs, since the line about the unchecked references is logged
    // during it.
    test::MessageCapture log;
    process(meeting);
    EXPECT_EQ(peers.linearSearches().size(), KnowledgeGraphService::kMaxLinearLookUps);
    EXPECT_EQ(peers.linearSearches().back().toStdString(), "ENG-100") << "the first ones are looked up";
    EXPECT_EQ(savedContradictions().size(), static_cast<size_t>(KnowledgeGraphService::kMaxLinearLookUps));
    EXPECT_EQ(log.lines().filter(QStringLiteral("Looked up the first 100 Linear references of the action items; 20 more were not "
                                                "checked")).size(),
              1)
        << log.lines().join('\n').toStdString();
    // Every reference still gets its link.
    EXPECT_EQ(savedLinks().size(), named);
}

TEST_F(KnowledgeGraphTest, ProcessingAgainReplacesTheMeetingsRows) {
    connectLinear();
    peers.addLinearIssue({"ENG-42", "Fix login", "Done", "https://linear.app/acme/issue/ENG-42"});
    auto meeting = meetingWith({QStringLiteral("see #dev")}, QStringList{QStringLiteral("Close ENG-42")});
    auto other = meetingWith({QStringLiteral("see #ops")}, std::nullopt);
    // The other meeting goes first, so its link stands first in insertion order. Two passes over
    // the second meeting must then leave one copy of that meeting's rows and keep slack:ops in its
    // place: three links, where adding without replacing would give five.
    process(other);
    process(meeting);
    process(meeting);
    EXPECT_EQ(savedLinks(), (QStringList{"meeting slack:ops", "meeting slack:dev", "actionItem linear:ENG-42"}));
    EXPECT_EQ(savedContradictions().size(), 1u);
}

TEST_F(KnowledgeGraphTest, AFailedSaveLeavesTheEarlierRowsInTheStore) {
    connectLinear();
    peers.addLinearIssue({"ENG-42", "Fix login", "Done", "https://linear.app/acme/issue/ENG-42"});
    auto meeting = meetingWith({QStringLiteral("see #dev")}, QStringList{QStringLiteral("Close ENG-42")});
    process(meeting);
    // The store refuses new links for real (the pass writes in a context of its own).
    test::runSqlOnStoreFile(storePath(), "CREATE TRIGGER refuse BEFORE INSERT ON \"ExternalLink\" "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // process() hands back no result, so the refused save can be seen only in the rows. Removing
    // the old rows and inserting the new ones must be one transaction: were the removal saved
    // first, the abort in the trigger would leave the meeting with no links.
    process(meeting);
    test::runSqlOnStoreFile(storePath(), "DROP TRIGGER refuse;");
    EXPECT_EQ(savedLinks(), (QStringList{"meeting slack:dev", "actionItem linear:ENG-42"}))
        << "the old rows go only together with the new ones";
    EXPECT_EQ(savedContradictions().size(), 1u);
}

TEST_F(KnowledgeGraphTest, WithoutLinearConnectedLinksAreWrittenAndNothingIsAsked) {
    // The issue is Done, so a look-up that was made in spite of the missing connection would show
    // up as a contradiction.
    peers.addLinearIssue({"ENG-42", "Fix login", "Done", "https://linear.app/acme/issue/ENG-42"});
    // A stored token is not enough: the set of connected tools decides.
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_api_good"), QStringLiteral("integration_linear")).has_value());
    auto meeting = meetingWith({QStringLiteral("ENG-42 came up")}, QStringList{QStringLiteral("Close ENG-42")});
    process(meeting);
    EXPECT_EQ(savedLinks(), (QStringList{"meeting linear:ENG-42", "actionItem linear:ENG-42"}));
    EXPECT_TRUE(savedContradictions().empty());
    // Stronger than an empty list of searches: the peer got no request of any kind.
    EXPECT_TRUE(peers.server().requests().isEmpty());
}

TEST_F(KnowledgeGraphTest, AFailedLookUpSpoilsOnlyItsOwnReference) {
    connectLinear();
    peers.addLinearIssue({"ENG-7", "One", "Done", "https://linear.app/acme/issue/ENG-7"});
    // The peer offers ENG-420 when asked for ENG-42, and it is Done. Only an exact match of the
    // key may count, or the third item would give a second contradiction.
    peers.addLinearIssue({"ENG-420", "Similar", "Done", "https://linear.app/acme/issue/ENG-420"});
    // Only the next request gets this reply. It is set up after connectLinear() has finished, so
    // it falls to the look-up for the first item, and the second ENG-7 is asked afresh.
    peers.overrideNext("/graphql", test::ScriptedReply::json({{"message", "Internal failure"}}, 500));
    auto meeting = meetingWith({}, QStringList{QStringLiteral("ENG-7 first"), QStringLiteral("ENG-7 again"),
                                               QStringLiteral("ENG-42 is still open")});
    process(meeting);
    const auto contradictions = savedContradictions();
    ASSERT_EQ(contradictions.size(), 1u) << "the first look-up failed; the search for ENG-42 finds only ENG-420";
    EXPECT_EQ(contradictions.front()->spokenSource(), "Action item: ENG-7 again");
}

TEST_F(KnowledgeGraphTest, ASummaryReplacedOrAMeetingDeletedDuringTheLookUpEndsTheRunSilently) {
    connectLinear();
    peers.addLinearIssue({"ENG-42", "Fix login", "Done", "https://linear.app/acme/issue/ENG-42"});
    // The delay holds the answer back long enough for the test to change the store while the pass
    // is waiting for it.
    peers.setLinearSearchDelayMs(300);
    // Connecting may already have sent requests, so the test waits for the count to grow past this
    // mark rather than for a first request.
    const qsizetype requestsBefore = peers.server().requests().size();

    auto meeting = meetingWith({QStringLiteral("#dev")}, QStringList{QStringLiteral("Close ENG-42")});
    QCoro::Task<> first = graph.process(meeting->id());
    // Once the request has arrived, the pass has read the old action items and is suspended in its
    // look-up. Replacing the summary any earlier would test an ordinary run.
    ASSERT_TRUE(test::waitUntil([&] { return peers.server().requests().size() > requestsBefore; }));
    summarise(meeting, {QStringLiteral("Nothing to close")});
    ASSERT_TRUE(context->save().has_value());
    QCoro::waitFor(std::move(first));
    EXPECT_TRUE(savedLinks().isEmpty()) << "the run for the replaced summary wrote nothing";
    EXPECT_TRUE(savedContradictions().empty());
    process(meeting);
    EXPECT_EQ(savedLinks(), QStringList{"meeting slack:dev"}) << "the run for the new summary writes the rows";

    // The same race with the whole meeting removed. The link of the first meeting is still there
    // afterwards, so the run ended without writing its own rows and without touching those of
    // others.
    auto gone = meetingWith({QStringLiteral("#ops")}, QStringList{QStringLiteral("Close ENG-42")});
    const qsizetype requestsNow = peers.server().requests().size();
    QCoro::Task<> second = graph.process(gone->id());
    ASSERT_TRUE(test::waitUntil([&] { return peers.server().requests().size() > requestsNow; }));
    context->remove(gone);
    ASSERT_TRUE(context->save().has_value());
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(savedLinks(), QStringList{"meeting slack:dev"});
}

TEST_F(KnowledgeGraphTest, AMeetingWithoutSummaryGetsStatementLinksOnlyAndAMissingMeetingNothing) {
    connectLinear();
    auto meeting = meetingWith({QStringLiteral("ENG-42 and https://www.notion.so/acme/Plan")}, std::nullopt);
    process(meeting);
    // The key comes first in the text but second here, because addresses are collected before
    // keys. The Notion address holds no key of its own.
    EXPECT_EQ(savedLinks(), (QStringList{"meeting notion:https://www.notion.so/acme/Plan", "meeting linear:ENG-42"}));
    // A random id matches no meeting. The pass has to end normally, and the two links from before
    // stay as they are.
    QCoro::waitFor(graph.process(QUuid::createUuid()));
    EXPECT_EQ(savedLinks().size(), 2);
    EXPECT_EQ(peers.linearSearches(), QStringList{}) << "statements are never looked up";
}

TEST_F(KnowledgeGraphTest, TheStatementsAreSearchedOffTheCallersThread) {
    QStringList statements;
    // Both %1 markers take i and %2 takes i % 3, so the 200 statements hold 200 different keys but
    // only three channels.
    for (int i = 0; i < 200; ++i) statements << QStringLiteral("Statement %1 about #team-%2 and ENG-%1").arg(i).arg(i % 3);
    auto meeting = meetingWith(statements, QStringList{});
    QCoro::Task<> pass = graph.process(meeting->id());
    // Nothing is written before the caller's event loop has had its turn: the search is on the pool.
    EXPECT_TRUE(savedLinks().isEmpty());
    QCoro::waitFor(std::move(pass));
    const QStringList links = savedLinks();
    // 200 keys and three channels, each kept once.
    ASSERT_EQ(links.size(), 203);
    // References follow the order of the statements, and within a statement the channel precedes
    // the key. From the fourth statement on the channels are repeats, so only keys are added and
    // the last row is ENG-199.
    EXPECT_EQ(links.mid(0, 4), (QStringList{"meeting slack:team-0", "meeting linear:ENG-0", "meeting slack:team-1",
                                            "meeting linear:ENG-1"}));
    EXPECT_EQ(links.back(), QStringLiteral("meeting linear:ENG-199"));
}

TEST_F(KnowledgeGraphTest, TheRowsAreWrittenOffTheCallersThreadWhichHearsOfTheSave) {
    QStringList statements;
    for (int i = 0; i < 50; ++i) statements << QStringLiteral("Statement %1 about ENG-%1").arg(i);
    auto meeting = meetingWith(statements, std::nullopt);
    int didSaves = 0;
    QObject listener;
    // The listener belongs to this thread, so a signal emitted on another thread is queued for
    // this event loop and the counter is touched here alone. The listener is also destroyed before
    // the counter, which ends the connection in time.
    QObject::connect(StoreNotifications::shared(), &StoreNotifications::didSave, &listener, [&didSaves] { ++didSaves; });

    // Another connection holds the store's write lock: whoever writes the links waits for it.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 10'000);  // the store's search indexer may hold the write lock a moment
    // IMMEDIATE takes the write lock at once. A plain BEGIN would leave it free until the first
    // statement that writes, and the pass could slip through.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    bool done = false;
    // The lambda captures nothing on purpose. It is a temporary that is gone after this statement,
    // while the coroutine runs on. Parameters are kept in the coroutine's own frame, and graph and
    // done outlive the waits below.
    auto pass = [](KnowledgeGraphService& graph, QUuid id, bool* done) -> QCoro::Task<> {
        co_await graph.process(id);
        *done = true;
    }(graph, meeting->id(), &done);
    // The caller's thread keeps turning while the write waits: a writer on this thread would hold
    // it in the store's busy wait, and these timers would not fire until the lock went.
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(5);
    // Ten ticks of 5 ms need about 50 ms of a turning loop. The pass cannot be done by then,
    // because the lock is still held.
    EXPECT_TRUE(test::waitUntil([&] { return turns >= 10; }, 4'000));
    EXPECT_FALSE(done);
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);

    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // A wait of its own, because the queued notification may arrive after the coroutine has ended.
    ASSERT_TRUE(test::waitUntil([&] { return didSaves > 0; })) << "the main thread hears of the save";
    auto links = context->fetchCount(FetchDescriptor<ExternalLink>(ExternalLink::Fields::sourceID == meeting->id()));
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(*links, 50) << "the main context reads what the pass wrote";
}

}  // namespace
}  // namespace quorix

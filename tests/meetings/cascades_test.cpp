/*
 * Runs the merge and delete cascades of MeetingConsolidationService against a test store and then
 * checks which rows and snippet files are left. Helpers on the Cascades fixture insert linked
 * objects into the context, and the tests call save() before the service so that the rows are
 * stored first. Checks go through stored() and storedIDs(), which read saved rows and so tell a
 * written change from one still pending in the context. DeleteCascade adds real files on disk, and
 * the last test checks which stored snippet paths resolve to a file.
 */
#include "meetings/meeting_consolidation_service.h"

#include "core/app_paths.h"
#include "meeting_test_support.h"
#include "meetings/voice_snippet_files.h"
#include "model/action_item.h"
#include "model/contradiction.h"
#include "model/external_link.h"
#include "model/meeting_summary.h"

#include <QFile>

namespace quorix {
namespace {

using test::at;

class Cascades : public test::MeetingStoreTest {
protected:
    // The meeting is only inserted, not saved. Without an end it stays open, a case that merging
    // has to handle.
    std::shared_ptr<Meeting> meeting(double start, std::optional<double> end, const QStringList& attendees = {}) {
        auto m = Meeting::create("Budget", at(start), MeetingType::virtualMeeting, QString("e1"), QString("us.zoom.xos"),
                                 attendees, QString("notes"));
        m->setEndTime(end ? std::optional<QDateTime>(at(*end)) : std::nullopt);
        context->insert(m);
        return m;
    }
    std::shared_ptr<Transcript> statement(const std::shared_ptr<Meeting>& m, std::optional<QString> snippet = {}) {
        auto t = Transcript::create("words", m->startTime(), m->startTime().addSecs(3), AudioSource::microphone);
        t->setSpeakerLabel("Ann");
        t->setSnippetPath(snippet);
        context->insert(t);
        t->setMeeting(m);
        return t;
    }
    // A summary with `items` action items, each with one link.
    std::shared_ptr<MeetingSummary> summary(const std::shared_ptr<Meeting>& m, int items) {
        auto s = MeetingSummary::create("text", {}, {}, "claude", "model", m);
        context->insert(s);
        for (int i = 0; i < items; ++i) {
            auto item = ActionItem::create(QString("item %1").arg(i), std::nullopt, nullptr, s);
            context->insert(item);
            // A link holds its source as a type and an id, so the cascade has to find the links of
            // an item by that id.
            link("actionItem", item->id());
        }
        return s;
    }
    std::shared_ptr<ExternalLink> link(const QString& type, const QUuid& source) {
        auto l = ExternalLink::create(type, source, IntegrationPlatform::linear, "LIN-1", std::nullopt, std::nullopt);
        context->insert(l);
        return l;
    }
    // A null meeting is allowed and gives a contradiction tied to no meeting, which a merge must
    // leave as it is.
    std::shared_ptr<Contradiction> contradiction(const std::shared_ptr<Meeting>& m) {
        auto c = Contradiction::create("said", "written", IntegrationPlatform::notion, std::nullopt);
        context->insert(c);
        c->setSpokenMeeting(m);
        return c;
    }
    template <class M>
    std::set<QUuid> storedIDs() {
        std::set<QUuid> ids;
        for (const auto& row : saved<M>()) ids.insert(row->id());
        return ids;
    }
    // Returns null when no saved row has the object's id, which is how the tests below detect a
    // deletion.
    template <class M>
    std::shared_ptr<M> stored(const std::shared_ptr<M>& object) {
        auto rows = saved<M>(FetchDescriptor<M>(M::Fields::id == object->id()));
        return rows.empty() ? nullptr : rows.front();
    }

    MeetingConsolidationService service;
};

TEST_F(Cascades, MergeWidensTheSpanFromItsSources) {
    struct Case {
        std::string name;
        std::pair<double, std::optional<double>> target;
        std::vector<std::pair<double, std::optional<double>>> sources;
        double start;
        std::optional<double> end;
    };
    // The start becomes the earliest of the starts and the end the latest known end. For the
    // target without an end, 150 is taken from the first source, 140 doesn't lower it and 170
    // raises it. A source without an end neither clears nor moves the target's.
    const std::vector<Case> cases = {
        {"a source earlier and later", {100, 200}, {{50, 300}}, 50, 300},
        {"a source inside", {100, 200}, {{120, 150}}, 100, 200},
        {"a target without end takes the first end, then the latest", {100, std::nullopt}, {{110, 150}, {120, 140}, {130, 170}}, 100, 170},
        {"a source without end leaves the end", {100, 200}, {{150, std::nullopt}}, 100, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = meeting(c.target.first, c.target.second);
        std::vector<std::shared_ptr<Meeting>> sources;
        for (const auto& [start, end] : c.sources) sources.push_back(meeting(start, end));
        save();
        ASSERT_EQ(service.merge(target, sources, context), target);
        const auto merged = stored(target);
        EXPECT_EQ(merged->startTime(), at(c.start));
        EXPECT_EQ(merged->endTime(), c.end ? std::optional<QDateTime>(at(*c.end)) : std::nullopt);
        for (const auto& s : sources) EXPECT_EQ(stored(s), nullptr);
    }
}

TEST_F(Cascades, MergeAppendsMissingAttendeesInOrder) {
    struct Case {
        QStringList target;
        std::vector<QStringList> sources;
        QStringList expected;
    };
    // Names are compared with case, so "a" is added beside "A". Each source is checked against the
    // list as it stood before that source: {"X", "X"} adds both, while "B" from a second source is
    // skipped because the first source had already added it.
    const std::vector<Case> cases = {
        {{"A", "B"}, {{"B", "C", "a"}}, {"A", "B", "C", "a"}},
        {{"A"}, {{"X", "X"}}, {"A", "X", "X"}},
        {{"A"}, {{"B"}, {"B", "C"}}, {"A", "B", "C"}},
        {{}, {{}}, {}},
    };
    for (const auto& c : cases) {
        auto target = meeting(0, 10, c.target);
        std::vector<std::shared_ptr<Meeting>> sources;
        for (const auto& names : c.sources) sources.push_back(meeting(5, 8, names));
        save();
        ASSERT_TRUE(service.merge(target, sources, context));
        EXPECT_EQ(stored(target)->attendeeNames(), c.expected) << c.expected.join(",").toStdString();
    }
}

TEST_F(Cascades, MergeMovesStatementsRekeysLinksAndDropsEverySummary) {
    auto target = meeting(0, 100);
    auto source = meeting(200, 300);
    auto other = meeting(500, 600);
    auto targetStatement = statement(target);
    auto sourceStatement = statement(source);
    // The target gets a summary too, to show that merging drops it and not just the source's.
    summary(target, 1);
    summary(source, 2);  // two items, each with a link that goes with the summary
    auto meetingLink = link("meeting", source->id());
    auto oddlyTypedLink = link("actionItem", source->id());  // matched by id whatever its type
    auto otherLink = link("meeting", other->id());
    auto sourceContradiction = contradiction(source);
    auto otherContradiction = contradiction(other);
    auto loneContradiction = contradiction(nullptr);
    save();

    ASSERT_EQ(service.merge(target, {source}, context), target);
    // No pending changes means that the merge has saved its own work, so the caller doesn't need
    // to.
    EXPECT_FALSE(context->hasChanges());

    const auto merged = stored(target);
    EXPECT_EQ(merged->summary(), nullptr);
    EXPECT_EQ(merged->title(), "Budget");
    EXPECT_EQ(merged->appBundleID(), QString("us.zoom.xos"));
    EXPECT_EQ(merged->calendarEventDescription(), QString("notes"));
    std::set<QUuid> statements;
    for (const auto& t : merged->transcripts()) statements.insert(t->id());
    EXPECT_EQ(statements, (std::set<QUuid>{targetStatement->id(), sourceStatement->id()}));
    EXPECT_EQ(stored(sourceStatement)->speakerLabel(), "Ann");
    EXPECT_EQ(stored(source), nullptr);

    EXPECT_TRUE(storedIDs<MeetingSummary>().empty());
    EXPECT_TRUE(storedIDs<ActionItem>().empty());
    // The summaries brought three item links of their own, and those are gone. The three made by
    // hand remain, two of them now carrying the target's id.
    EXPECT_EQ(storedIDs<ExternalLink>(), (std::set<QUuid>{meetingLink->id(), oddlyTypedLink->id(), otherLink->id()}));
    EXPECT_EQ(stored(meetingLink)->sourceID(), target->id());
    EXPECT_EQ(stored(oddlyTypedLink)->sourceID(), target->id());
    EXPECT_EQ(stored(otherLink)->sourceID(), other->id());
    EXPECT_EQ(stored(sourceContradiction)->spokenMeeting()->id(), target->id());
    EXPECT_EQ(stored(otherContradiction)->spokenMeeting()->id(), other->id());
    EXPECT_EQ(stored(loneContradiction)->spokenMeeting(), nullptr);
}

TEST_F(Cascades, MergeWithoutSourcesChangesNothing) {
    auto target = meeting(0, 100);
    summary(target, 1);
    save();
    // With no sources the target keeps the summary that a merge with sources would drop.
    EXPECT_EQ(service.merge(target, {}, context), target);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_NE(stored(target)->summary(), nullptr);
}

TEST_F(Cascades, AFailedMergeSaveReturnsNothingAndKeepsTheChangesPending) {
    auto target = meeting(0, 100);
    auto source = meeting(200, 300);
    statement(source);
    save();
    context->failNextSavesForTesting(1, "disk full");
    test::MeetingLog log;
    EXPECT_EQ(service.merge(target, {source}, context), nullptr);
    EXPECT_TRUE(log.contains("Merge save failed: "));
    // The store still shows the state before the merge, while the context holds the changes.
    // Nothing is rolled back, so the next successful save completes the merge: the source
    // disappears and the end moves from 100 to 300. Code that shares the context has to expect
    // this after a null result.
    EXPECT_NE(stored(source), nullptr);
    EXPECT_EQ(stored(target)->endTime(), at(100));
    EXPECT_TRUE(context->hasChanges());
    save();
    EXPECT_EQ(stored(source), nullptr);
    EXPECT_EQ(stored(target)->endTime(), at(300));
    EXPECT_EQ(stored(target)->transcripts().size(), 1u);
}

TEST_F(Cascades, WithoutTheLinkTableTheSummaryCascadeFailsWholeAndMergeFallsBack) {
    auto target = meeting(0, 100);
    auto source = meeting(200, 300);
    auto sourceSummary = summary(source, 2);
    auto meetingLink = link("meeting", source->id());
    save();
    // Taken before the table is hidden: two item links and one meeting link.
    const auto links = storedIDs<ExternalLink>();
    // Renaming the table makes queries on it fail, which stands in for a store where links can't
    // be read.
    execute("ALTER TABLE \"ExternalLink\" RENAME TO \"ExternalLinkHidden\"");

    // On its own the cascade throws and deletes nothing.
    auto thrown = service.deleteSummaryCascade(sourceSummary, context);
    // Nothing may be left marked as deleted when the links can't be read; a later save would
    // otherwise write half a cascade.
    EXPECT_FALSE(thrown.has_value());
    EXPECT_FALSE(sourceSummary->isDeleted());
    for (const auto& item : sourceSummary->actionItems()) EXPECT_FALSE(item->isDeleted());
    EXPECT_FALSE(context->hasChanges());

    // A merge goes on: the items and the summary go, their links stay.
    test::MeetingLog log;
    // The merge logs both failures and goes on, unlike the direct call above, which returns the
    // error.
    ASSERT_EQ(service.merge(target, {source}, context), target);
    EXPECT_TRUE(log.contains("Merge link re-key failed: "));
    EXPECT_TRUE(log.contains("Merge summary cascade failed: "));
    // The name is put back before the checks because storedIDs<ExternalLink>() reads that table.
    execute("ALTER TABLE \"ExternalLinkHidden\" RENAME TO \"ExternalLink\"");
    EXPECT_TRUE(storedIDs<MeetingSummary>().empty());
    EXPECT_TRUE(storedIDs<ActionItem>().empty());
    EXPECT_EQ(storedIDs<ExternalLink>(), links);
    // Re-keying was one of the steps that failed, so the link still carries the source's id.
    EXPECT_EQ(stored(meetingLink)->sourceID(), source->id());
}

// Adds files on disk to the fixture, for the part of the cascade that removes snippets.
class DeleteCascade : public Cascades {
protected:
    // Creates the file in the app's snippets folder and returns its path. EXPECT is used because
    // ASSERT can't return from a function that gives back a value. The file is closed, and so
    // written out, when the function returns.
    QString snippet(const QString& name) {
        const QString folder = AppPaths::voiceSnippetsDirectory();
        EXPECT_TRUE(AppPaths::ensurePrivateDirectory(folder).has_value());
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("caf");
        return file.fileName();
    }
    QString outsideFile(const QString& relative) {
        const QString path = QDir(AppPaths::dataDirectory()).filePath(relative);
        // Opening a QFile for writing doesn't create missing directories, so the parent folder has
        // to exist first.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
};

TEST_F(DeleteCascade, RemovesTheMeetingWithEverythingThatHangsOnIt) {
    auto doomed = meeting(0, 100);
    auto kept = meeting(200, 300);
    summary(doomed, 2);  // two items, each with a Linear link
    const QString mine = snippet("microphone_A_snippet.caf");
    const QString theirs = snippet("systemAudio_B_snippet.caf");
    const QString escape = outsideFile("secret.txt");
    const QString absolute = outsideFile("elsewhere/abs.caf");
    // The usual stored form is "Quorix/VoiceSnippets/" and a file name. The next two statements
    // break it, one by climbing with ".." and one by being absolute; their rows are deleted but
    // the files stay.
    statement(doomed, QString("Quorix/VoiceSnippets/microphone_A_snippet.caf"));
    statement(doomed, QString("Quorix/VoiceSnippets/../secret.txt"));
    statement(doomed, absolute);
    statement(doomed);
    auto keptStatement = statement(kept, QString("Quorix/VoiceSnippets/systemAudio_B_snippet.caf"));
    // Two links with the same meeting show that the cascade removes both matches, not just the
    // first.
    link("meeting", doomed->id());
    link("meeting", doomed->id());
    auto keptLink = link("meeting", kept->id());
    contradiction(doomed);
    auto keptContradiction = contradiction(kept);
    save();

    ASSERT_TRUE(service.deleteMeetingCascade(doomed, context).has_value());
    EXPECT_FALSE(context->hasChanges());  // one save wrote it all

    EXPECT_EQ(storedIDs<Meeting>(), std::set<QUuid>{kept->id()});
    EXPECT_EQ(storedIDs<Transcript>(), std::set<QUuid>{keptStatement->id()});
    EXPECT_TRUE(storedIDs<MeetingSummary>().empty());
    EXPECT_TRUE(storedIDs<ActionItem>().empty());
    EXPECT_EQ(storedIDs<ExternalLink>(), std::set<QUuid>{keptLink->id()});
    EXPECT_EQ(storedIDs<Contradiction>(), std::set<QUuid>{keptContradiction->id()});

    // The deleted statements' snippets go; nothing outside the snippets folder is touched.
    EXPECT_FALSE(QFile::exists(mine));
    EXPECT_TRUE(QFile::exists(theirs));
    EXPECT_TRUE(QFile::exists(escape));
    EXPECT_TRUE(QFile::exists(absolute));
}

TEST_F(DeleteCascade, AFailedSaveIsThrownAndKeepsRowsAndFiles) {
    auto doomed = meeting(0, 100);
    summary(doomed, 1);
    const QString file = snippet("microphone_C_snippet.caf");
    statement(doomed, QString("Quorix/VoiceSnippets/microphone_C_snippet.caf"));
    save();
    context->failNextSavesForTesting(1, "disk full");
    auto result = service.deleteMeetingCascade(doomed, context);
    // Unlike merge(), a failed save comes back as an error with its cause. The rows are still
    // stored and the file still exists, so files have to be removed after the save succeeds: a
    // deleted file could not be restored for a row that stays.
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().description().contains("disk full"));
    EXPECT_EQ(storedIDs<Meeting>().size(), 1u);
    EXPECT_EQ(storedIDs<Transcript>().size(), 1u);
    EXPECT_EQ(storedIDs<ActionItem>().size(), 1u);
    EXPECT_TRUE(QFile::exists(file));
}

// A snippet file that a statement of another meeting still names stays; the rows that named it
// only in the deleted meeting let it go.
TEST_F(DeleteCascade, KeepsASnippetThatAStatementElsewhereStillNames) {
    auto doomed = meeting(0, 100);
    auto kept = meeting(200, 300);
    const QString shared = snippet("microphone_S_snippet.caf");
    const QString doubled = snippet("microphone_D_snippet.caf");
    statement(doomed, QString("Quorix/VoiceSnippets/microphone_S_snippet.caf"));
    // Two rows of the deleted meeting name this file. They must not count as remaining users of
    // it, or it would be left behind.
    statement(doomed, QString("Quorix/VoiceSnippets/microphone_D_snippet.caf"));
    statement(doomed, QString("Quorix/VoiceSnippets/microphone_D_snippet.caf"));
    // This reference survives the delete and so keeps the shared file, though the deleted meeting
    // names it too.
    statement(kept, QString("Quorix/VoiceSnippets/microphone_S_snippet.caf"));
    save();

    ASSERT_TRUE(service.deleteMeetingCascade(doomed, context).has_value());
    EXPECT_TRUE(QFile::exists(shared));
    EXPECT_FALSE(QFile::exists(doubled));
}

TEST(VoiceSnippetPaths, ResolveOnlyInsideTheSnippetsFolder) {
    const QString folder = "/data/Quorix/VoiceSnippets";
    // A stored path resolves when it is the exact prefix followed by one plain file name.
    // Subfolders, ".", "..", an empty name, backslashes, another prefix and a prefix in other
    // letter case give nullopt. The accepted row shows the result: the prefix is replaced by the
    // folder that was passed in.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"Quorix/VoiceSnippets/microphone_1_snippet.caf", folder + "/microphone_1_snippet.caf"},
        {"Quorix/VoiceSnippets/../Quorix.store", std::nullopt},
        {"Quorix/VoiceSnippets/..", std::nullopt},
        {"Quorix/VoiceSnippets/.", std::nullopt},
        {"Quorix/VoiceSnippets/", std::nullopt},
        {"Quorix/VoiceSnippets/sub/file.caf", std::nullopt},
        {"Quorix/VoiceSnippets/a\\..\\b.caf", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"Quorix/Audio/microphone_1.caf", std::nullopt},
        {"quorix/voicesnippets/x.caf", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(VoiceSnippetFiles::resolve(stored, folder), expected) << stored.toStdString();
    }
}

}  // namespace
}  // namespace quorix

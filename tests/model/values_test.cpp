/*
 * Checks what model values become on their way into the store and back, and how raw strings and
 * embedding blobs are interpreted. The store tests write through the fixture's main context or raw
 * SQL, save, and read the result back, mostly through a new context so that the values come from
 * the file and not from the object still in memory. The raw-value and embedding tests need no
 * store and work on objects that are never inserted. Expected values cover fallbacks, absent
 * against empty, repeated entries and sort order.
 */
#include "model/chat_message.h"
#include "model/contradiction.h"
#include "model/digest.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "model/voice_embedding.h"
#include "store_fixture.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace quorix {
namespace {

using test::at;

// Adds nothing to the store fixture except the suite name. GoogleTest builds a new fixture for
// each test, so each one starts with its own folder and store file and no rows left by another.
class ValuesTest : public test::StoreTest {};

// Plants a row through a second SQLite connection, because a meeting made by Meeting::create and
// saved has status "recording". A row whose INSERT names no status must read as "ready" instead.
TEST_F(ValuesTest, MeetingStatusNeverWrittenReadsReady) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().toUtf8().constData(), &raw), SQLITE_OK);
    const QUuid id = QUuid::createUuid();
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO \"Meeting\" (\"id\", \"title\", \"startTime\", \"meetingTypeRaw\") VALUES (?, 'Old', 0, 'adHoc')",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    // The id is bound as its 16 raw RFC 4122 bytes, not as text, and the lookup by id below has to
    // match that form. SQLITE_TRANSIENT makes SQLite take its own copy of the buffer.
    const QByteArray bytes = id.toRfc4122();
    sqlite3_bind_blob(insert, 1, bytes.constData(), 16, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // The statement must be finalized before the connection is closed: sqlite3_close refuses with
    // SQLITE_BUSY while a statement remains, and the connection would stay open.
    sqlite3_finalize(insert);
    sqlite3_close(raw);

    // The main context was opened before this row existed, so the lookup has to find a row that it
    // did not insert itself.
    auto meeting = context->model<Meeting>(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->processingStatusRaw(), "ready");
    EXPECT_EQ(meeting->processingStatus(), MeetingProcessingStatus::ready);
    EXPECT_EQ(meeting->meetingType(), MeetingType::adHoc);
    EXPECT_EQ(displayName(meeting->meetingType()), "Conversation");
    EXPECT_TRUE(meeting->attendeeNames().isEmpty());
}

TEST(RawValues, ParseWithTheirFallbacks) {
    struct MeetingCase {
        const char* raw;
        MeetingType type;
        const char* display;
    };
    // Matching is by exact raw text: "virtual" is known, but "VirtualMeeting" falls back to
    // conversation. "adHoc" keeps its own type and only shares the display name "Conversation".
    const MeetingCase meetings[] = {
        {"conversation", MeetingType::conversation, "Conversation"},
        {"virtual", MeetingType::virtual_, "Virtual Meeting"},
        {"inPerson", MeetingType::inPerson, "In-Person Meeting"},
        {"hybrid", MeetingType::hybrid, "Hybrid Meeting"},
        {"adHoc", MeetingType::adHoc, "Conversation"},
        {"phoneCall", MeetingType::phoneCall, "Phone Call"},
        {"presentation", MeetingType::presentation, "Presentation"},
        {"", MeetingType::conversation, "Conversation"},
        {"VirtualMeeting", MeetingType::conversation, "Conversation"},
    };
    for (const auto& c : meetings) {
        // Starting from phoneCall means that a fallback to conversation must come from the raw
        // value just set, not from the type given at creation.
        auto m = Meeting::create("t", at(0), MeetingType::phoneCall);
        m->setMeetingTypeRaw(c.raw);
        EXPECT_EQ(m->meetingType(), c.type) << c.raw;
        EXPECT_EQ(displayName(m->meetingType()), c.display) << c.raw;
    }
    // The two virtual enumerators compare as different values, so code that should treat them
    // alike has to go through equivalent().
    EXPECT_NE(MeetingType::virtual_, MeetingType::virtualMeeting);
    EXPECT_EQ(equivalent(MeetingType::virtual_), MeetingType::virtualMeeting);

    struct StatusCase {
        const char* raw;
        MeetingProcessingStatus status;
    };
    // An unrecognised status such as "Ready" reads as recording, because case counts. This differs
    // from a status never written, which reads as "ready".
    for (const auto& c : {StatusCase{"refining", MeetingProcessingStatus::refining},
                          StatusCase{"processing", MeetingProcessingStatus::processing},
                          StatusCase{"Ready", MeetingProcessingStatus::recording},
                          StatusCase{"", MeetingProcessingStatus::recording}}) {
        auto m = Meeting::create("t", at(0), MeetingType::conversation);
        m->setProcessingStatusRaw(c.raw);
        EXPECT_EQ(m->processingStatus(), c.status) << c.raw;
    }

    auto t = Transcript::create("x", at(0), at(1), AudioSource::systemAudio);
    EXPECT_EQ(t->audioSource(), AudioSource::systemAudio);
    for (const char* other : {"microphone", "SystemAudio", "", "speaker"}) {
        t->setAudioSourceRaw(other);
        EXPECT_EQ(t->audioSource(), AudioSource::microphone) << other;
    }

    auto d = Digest::create(at(0), at(1), DigestKind::week, "", {}, {}, {}, "", 0, "", "", {});
    // Only the first pair spells out its type; the list takes its element type from it, and the
    // other braces convert to that.
    for (const auto& [raw, kind] : {std::pair{"week", DigestKind::week}, {"day", DigestKind::day},
                                    {"", DigestKind::day}, {"Week", DigestKind::day}}) {
        d->setRangeKindRaw(raw);
        EXPECT_EQ(d->rangeKind(), kind) << raw;
    }

    // Platforms have no fallback: an unknown spelling such as "Slack" gives nullopt, unlike the
    // enums above, which settle on a default.
    EXPECT_EQ(allIntegrationPlatforms().size(), 6u);
    EXPECT_EQ(rawValue(allIntegrationPlatforms().back()), "email");
    EXPECT_EQ(integrationPlatformFromRaw("slack"), IntegrationPlatform::slack);
    EXPECT_EQ(integrationPlatformFromRaw("Slack"), std::nullopt);
}

TEST_F(ValuesTest, CreatedObjectsStoreWhatTheirCreationSays) {
    auto meeting = Meeting::create("Call", at(0), MeetingType::phoneCall, std::nullopt, "com.example.phone", {});
    auto transcript = Transcript::create("hi", at(0), at(1), AudioSource::microphone);
    auto speaker = Speaker::create("Ada", false);
    auto link = ExternalLink::create("meeting", meeting->id(), IntegrationPlatform::jira, "QX-1", std::nullopt, "QX-1");
    auto contradiction = Contradiction::create("said", "written", IntegrationPlatform::linear, std::nullopt);
    auto chat = ChatMessage::create("user", "question");
    // The vector holds base-class pointers so that one loop can insert six different model types.
    for (const std::shared_ptr<PersistentModel>& o : std::vector<std::shared_ptr<PersistentModel>>{
             meeting, transcript, speaker, link, contradiction, chat}) {
        context->insert(o);
    }
    save(context);

    // The save above must come first, since reread looks the object up by id in a new context that
    // sees only saved rows.
    auto m = reread(meeting);
    EXPECT_EQ(m->processingStatusRaw(), "recording");
    EXPECT_EQ(m->endTime(), std::nullopt);
    EXPECT_EQ(m->calendarEventID(), std::nullopt);
    EXPECT_EQ(m->appBundleID(), "com.example.phone");
    EXPECT_EQ(m->detectedSpeakerCount(), 0);

    auto t = reread(transcript);
    EXPECT_EQ(t->speakerLabel(), "Unknown");
    EXPECT_EQ(t->confidence(), 0.0);
    EXPECT_EQ(t->matchScore(), std::nullopt);
    EXPECT_EQ(t->speakerEmbeddingData(), std::nullopt);
    EXPECT_EQ(t->meeting(), nullptr);

    auto s = reread(speaker);
    EXPECT_TRUE(s->embeddings().isEmpty());
    EXPECT_EQ(s->averageEmbedding(), std::nullopt);
    EXPECT_EQ(s->sampleCount(), 0);

    auto l = reread(link);
    EXPECT_EQ(l->externalURL(), std::nullopt);
    EXPECT_EQ(l->syncStatus(), "linked");
    EXPECT_EQ(l->platform(), "jira");

    auto c = reread(contradiction);
    EXPECT_EQ(c->severityRaw(), "warning");
    EXPECT_FALSE(c->isResolved());
    EXPECT_EQ(c->writtenURL(), std::nullopt);

    auto u = reread(chat);
    EXPECT_EQ(u->toolName(), std::nullopt);
    EXPECT_EQ(u->toolInputJSON(), std::nullopt);
    EXPECT_EQ(u->toolResultJSON(), std::nullopt);
}

TEST_F(ValuesTest, ArraysOptionalsAndDatesRoundTripExactly) {
    const QByteArray zero(4, '\0');
    // The length is given because the data starts with a zero byte; without it the constructor
    // would stop there and produce an empty array.
    const QByteArray binary("\x00\xff\x01", 3);
    auto speaker = Speaker::create("Ada", true);
    // The repeated and empty entries would expose storage that removes duplicates, drops empty
    // items or reorders the list.
    speaker->setEmbeddings({binary, QByteArray(), zero, binary});
    speaker->setAverageEmbedding(QByteArray());
    auto meeting = Meeting::create("m", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC),
                                   MeetingType::conversation, "", std::nullopt, {"b", "a", "b", "", "ünï \"q\""});
    auto digest = Digest::create(at(0), at(1), DigestKind::day, "s", {}, {"x"}, {}, "p", 3, "claude", "m",
                                 {meeting->id(), meeting->id(), QUuid::createUuid()});
    auto link = ExternalLink::create("meeting", meeting->id(), IntegrationPlatform::email, "id", "", "Title");
    auto chat = ChatMessage::create("tool", "", "search", "{}", R"({"error":"unknown_tool"})");
    for (const std::shared_ptr<PersistentModel>& o :
         std::vector<std::shared_ptr<PersistentModel>>{speaker, meeting, digest, link, chat}) {
        context->insert(o);
    }
    save(context);

    auto s = reread(speaker);
    EXPECT_EQ(s->embeddings(), (QList<QByteArray>{binary, QByteArray(), zero, binary}));
    // Asserted, not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(s->averageEmbedding().has_value()) << "an empty blob is not an absent one";
    EXPECT_TRUE(s->averageEmbedding()->isEmpty());
    EXPECT_TRUE(s->isCurrentUser());

    auto m = reread(meeting);
    EXPECT_EQ(m->attendeeNames(), (QStringList{"b", "a", "b", "", "ünï \"q\""}));
    EXPECT_EQ(m->calendarEventID(), QString(""));
    EXPECT_EQ(m->startTime(), meeting->startTime());
    EXPECT_EQ(m->startTime().time().msec(), 678);

    auto d = reread(digest);
    EXPECT_EQ(d->inputMeetingIDs(), digest->inputMeetingIDs());
    EXPECT_TRUE(d->themes().isEmpty());
    EXPECT_EQ(d->decisions(), QStringList{"x"});
    EXPECT_EQ(d->meetingCount(), 3);

    EXPECT_EQ(reread(link)->externalURL(), QString(""));
    auto c = reread(chat);
    EXPECT_EQ(c->text(), "");
    EXPECT_EQ(c->toolResultJSON(), R"({"error":"unknown_tool"})");
}

TEST_F(ValuesTest, TurnsKeepTheirOrderAndTheNewestFortyAreFound) {
    // Every third turn is a tool turn (2, 5, ... 44), which makes 15 of the 45 and leaves 30 from
    // the user.
    for (int i = 0; i < 45; ++i) {
        auto turn = ChatMessage::create(i % 3 == 2 ? "tool" : "user", QString::number(i));
        // Creation times are set one millisecond apart, so the sort order is fixed and does not
        // depend on how fast the loop runs.
        turn->setCreatedAt(at(0).addMSecs(i));
        context->insert(turn);
    }
    save(context);
    FetchDescriptor<ChatMessage> recent;
    recent.sortBy = {ChatMessage::Fields::createdAt.descending()};
    // The limit applies after the descending sort: the 40 newest run from turn 44 down to turn 5,
    // and turns 0 to 4 are left out.
    recent.fetchLimit = 40;
    auto rows = context->fetch(recent);
    ASSERT_EQ(rows->size(), 40u);
    EXPECT_EQ(rows->front()->text(), "44");
    EXPECT_EQ(rows->back()->text(), "5");

    // The role filter leaves turns 0, 1, 3, 4, 6 and so on, so index 2 holds turn 3.
    auto visible = context->fetch(FetchDescriptor<ChatMessage>(
        ChatMessage::Fields::role.in({"user", "assistant"}), {ChatMessage::Fields::createdAt.ascending()}));
    EXPECT_EQ(visible->size(), 30u);
    EXPECT_EQ(visible->at(1)->text(), "1");
    EXPECT_EQ(visible->at(2)->text(), "3");
}

TEST(VoiceEmbedding, ValidOnlyWith256FiniteNotAllZeroValues) {
    std::vector<float> values(256, 0.0f);
    // One non-zero value is enough to make the vector valid. At four bytes per float, index 7
    // occupies bytes 28 to 31 of the 1,024.
    values[7] = -0.5f;
    const QByteArray good = encodeEmbedding(values);
    ASSERT_EQ(good.size(), 1024);
    EXPECT_EQ(static_cast<unsigned char>(good[28]), 0x00);  // -0.5f little-endian: 00 00 00 bf
    EXPECT_EQ(static_cast<unsigned char>(good[31]), 0xbf);
    EXPECT_EQ(decodeEmbedding(good), values);

    // Replaces one entry of the otherwise valid vector, so a rejection can only be due to that
    // value.
    auto with = [&](float v) {
        auto copy = values;
        copy[100] = v;
        return encodeEmbedding(copy);
    };
    struct Case {
        const char* name;
        QByteArray blob;
    };
    // The wrong sizes are still whole numbers of floats, 255 and 257, so checking that the length
    // divides by four would not be enough.
    const Case invalid[] = {
        {"1,020 bytes", good.left(1020)},
        {"1,028 bytes", good + QByteArray(4, '\0')},
        {"empty", QByteArray()},
        {"all zero", encodeEmbedding(std::vector<float>(256, 0.0f))},
        {"NaN", with(std::numeric_limits<float>::quiet_NaN())},
        {"infinity", with(std::numeric_limits<float>::infinity())},
    };
    for (const Case& c : invalid) {
        EXPECT_FALSE(isValidEmbedding(c.blob)) << c.name;
    }
}

}  // namespace
}  // namespace quorix

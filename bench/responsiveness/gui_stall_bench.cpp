// How long the window stops answering while the app's heavier paths run on a large store and
// contacts folder: 5,000 contact cards with photos (eight of them 4000×4000), 40,000 statements
// over 3,000 summarised meetings, a 3,000-statement meeting full of work-tool references, 500
// speakers, 4,000 audio segment files and a provider reply of 1 MiB. A 10-ms timer ticks on the
// GUI thread during each scenario; the table gives the longest gap between two ticks (a window
// that never blocks shows about 10 ms) and the scenario's wall time. Goal: no gap over 50 ms.
//
// Run it under scripts/lib/with-test-components (the playback scenario needs the sound server);
// QUORIX_BENCH_ONLY=<word> runs only the scenarios whose name contains the word.
#include "chat/chat_tools.h"
#include "core/app_settings.h"
#include "intelligence/provider_requests.h"
#include "intelligence/context_files_service.h"
#include "integrations/knowledge_graph_service.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "people/contact_link_section.h"
#include "people/speaker_library_view.h"
#include "platform/audio/pulse_audio_output.h"
#include "platform/contacts/contacts_service.h"
#include "recovery/audio_recovery_service.h"
#include "review/audio_playback_service.h"
#include "review/speaker_tag_sheet.h"
#include "speakers/diarization_service.h"
#include "speakers/speaker_id_service.h"

#include "gui_stall_meter.h"
#include "stall_scenarios.h"
#include "support/loopback_http_server.h"
#include "support/private_sound_server.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>

namespace quorix {
namespace {

constexpr int kContacts = 5000;
constexpr int kLargePhotos = 8;
constexpr int kStatements = 40000;
constexpr int kLongMeetingStatements = 3000;
constexpr int kSpeakers = 500;
constexpr int kSummaries = 3000;
constexpr int kSegmentFiles = 4000;
constexpr int kReplyBytes = 1024 * 1024;
constexpr int kTickMs = 10;

// Turns the event loop until `done` holds; false after `timeoutMs`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    spinUntil([&] { return waited.elapsed() >= ms; }, ms + 1000);
}

QCoro::Task<> flagWhenDone(QCoro::Task<> task, bool* done) {
    co_await std::move(task);
    *done = true;
}

QByteArray encodedImage(int side, const char* format, bool large) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(70, 120, 180));
    QPainter painter(&image);
    painter.setBrush(QColor(230, 200, 160));
    painter.drawEllipse(QRect(side / 4, side / 4, side / 2, side / 2));
    if (!large) {
        for (int i = 0; i < side; i += 7) painter.drawLine(0, i, side, side - i);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// `count` cards named after the first `givenNames` of ten given names in turn; the first eight
// Alices carry the large photo (they are what "Ali" finds first), the others a small one.
void writeContactsFolder(const QString& folder, int count, int givenNames) {
    QDir().mkpath(folder);
    const QByteArray small = encodedImage(96, "JPEG", false).toBase64();
    const QByteArray large = encodedImage(4000, "PNG", true).toBase64();
    const char* given[] = {"Alice", "Bruno", "Chen", "Dana", "Emil", "Fatima", "Goran", "Hana", "Ivo", "Jana"};
    for (int i = 0; i < count; ++i) {
        const QByteArray first = given[i % givenNames];
        const QByteArray family = "Family" + QByteArray::number(i);
        QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-" + QByteArray::number(i) + "\r\nFN:" + first + " " +
                          family + "\r\nN:" + family + ";" + first + ";;;\r\nEMAIL:" + first.toLower() + "." +
                          QByteArray::number(i) + "@example.org\r\nORG:Example Works\r\nPHOTO;ENCODING=b;TYPE=" +
                          (i % givenNames == 0 && i / givenNames < kLargePhotos ? "PNG:" + large : "JPEG:" + small) +
                          "\r\nEND:VCARD\r\n";
        QFile file(QDir(folder).filePath(QStringLiteral("%1.vcf").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write contacts");
        file.write(card);
    }
}

void writeSilence(const QString& path, int rate, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = path.endsWith(QStringLiteral(".caf")) ? (SF_FORMAT_CAF | SF_FORMAT_PCM_16)
                                                       : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr) qFatal("cannot write audio");
    std::vector<short> samples(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = short(800 * std::sin(double(i) * 0.05));
    sf_write_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
}

// A provider's reply to a summary request (the messages format's tool call) of about 1 MiB: a
// long summary and thousands of decisions and action items.
QByteArray largeSummaryReply() {
    using Json = nlohmann::ordered_json;
    Json input{{"summary", QStringLiteral("The team reviewed the plan and the numbers in detail. ").repeated(6000).toStdString()},
               {"keyDecisions", Json::array()},
               {"followUpTopics", Json::array()},
               {"actionItems", Json::array()}};
    // Measured every 500 items: dumping after each one would take longer than the scenarios.
    for (int i = 0; i % 500 != 0 || input.dump().size() < std::size_t(kReplyBytes); ++i) {
        input["keyDecisions"].push_back("Decision " + std::to_string(i) + " on the rollout of the quarterly plan");
        input["actionItems"].push_back(
            Json{{"task", "Follow up on item " + std::to_string(i) + " with the platform team"}, {"assignee", "Alice"}});
    }
    const Json reply{{"id", "msg_1"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"content", Json::array({Json{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "finalize_summary"},
                                                   {"input", input}}})},
                     {"stop_reason", "tool_use"}};
    return QByteArray::fromStdString(reply.dump());
}

struct World {
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Meeting> longMeeting;
    std::shared_ptr<Transcript> snippetStatement;
    std::vector<QUuid> speakerIDs;
    QString contactsFolder;
    QString photoContactsFolder;  // eight Alices, each with the large photo
    QByteArray summaryReply;      // a provider's summary reply of 1 MiB
    QString audioFolder;
    QString snippetsFolder;

    World() {
        container = *ModelContainer::open({.storePath = folder.filePath(QStringLiteral("Quorix.store"))});
        auto context = container->mainContext();
        const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        std::vector<std::shared_ptr<Speaker>> speakers;
        for (int i = 0; i < kSpeakers; ++i) {
            auto speaker = Speaker::create(i % 5 == 0 ? QStringLiteral("Speaker %1").arg(i) : QStringLiteral("Person %1").arg(i),
                                           false);
            context->insert(speaker);
            speakers.push_back(speaker);
            speakerIDs.push_back(speaker->id());
        }
        std::vector<std::shared_ptr<Meeting>> meetings;
        for (int m = 0; m < kSummaries; ++m) {
            const QDateTime begins = start.addSecs(qint64(m) * 1200);
            auto meeting = Meeting::create(QStringLiteral("Meeting %1").arg(m), begins, MeetingType::conversation);
            meeting->setEndTime(begins.addSecs(1100));
            meeting->setProcessingStatusRaw(QStringLiteral("ready"));
            context->insert(meeting);
            auto summary = MeetingSummary::create(
                QStringLiteral("## Summary of meeting %1\n").arg(m) +
                    QStringLiteral("The team went through the plan, the open questions and who does what next. ").repeated(20),
                {QStringLiteral("Ship it")}, {QStringLiteral("Follow up")}, QStringLiteral("anthropic"),
                QStringLiteral("model"), meeting);
            context->insert(summary);
            meetings.push_back(meeting);
            // Every fetch writes what is not saved yet first: saving often keeps the build linear.
            if (m % 100 == 99 && !context->save()) qFatal("save failed");
        }
        longMeeting = meetings.back();
        for (int i = 0; i < kStatements; ++i) {
            const bool inLong = i < kLongMeetingStatements;
            const auto& meeting = inLong ? longMeeting : meetings[std::size_t(i % (kSummaries - 1))];
            const QDateTime at = meeting->startTime().addSecs(inLong ? i / 3 : (i / kSummaries) * 20);
            const QString text =
                inLong ? QStringLiteral("We agreed on ENG-%1 and PLAT-%2, see #team-%3 and https://linear.app/acme/issue/ENG-%1 "
                                        "before Friday; the rest waits for the review of the quarterly numbers.")
                             .arg(i)
                             .arg(i % 97)
                             .arg(i % 13)
                       : QStringLiteral("Statement %1 says something of average length about the plan.").arg(i);
            auto statement = Transcript::create(text, at, at.addSecs(4), AudioSource::microphone);
            context->insert(statement);
            statement->setMeeting(meeting);
            statement->setSpeaker(speakers[std::size_t(i % kSpeakers)]);
            if (i % 500 == 499 && !context->save()) qFatal("save failed");
        }
        snippetsFolder = folder.filePath(QStringLiteral("Quorix/VoiceSnippets"));
        QDir().mkpath(snippetsFolder);
        writeSilence(QDir(snippetsFolder).filePath(QStringLiteral("long.wav")), 48000, 120);
        snippetStatement = Transcript::create(QStringLiteral("A long statement"), start, start.addSecs(120),
                                              AudioSource::microphone);
        snippetStatement->setSnippetPath(QStringLiteral("Quorix/VoiceSnippets/long.wav"));
        snippetStatement->setMeeting(longMeeting);
        context->insert(snippetStatement);
        if (!context->save()) qFatal("save failed");

        audioFolder = folder.filePath(QStringLiteral("Audio"));
        QDir().mkpath(audioFolder);
        for (int i = 0; i < kSegmentFiles; ++i) {
            const QDateTime at = start.addSecs(qint64(i) * 900).toLocalTime();
            writeSilence(QDir(audioFolder).filePath(at.toString(QStringLiteral("'microphone_'yyyy-MM-dd_HH-mm-ss'.caf'"))),
                         8000, 1.0);
        }
        contactsFolder = folder.filePath(QStringLiteral("Contacts"));
        writeContactsFolder(contactsFolder, kContacts, 10);
        photoContactsFolder = folder.filePath(QStringLiteral("LargePhotoContacts"));
        writeContactsFolder(photoContactsFolder, kLargePhotos, 1);
        summaryReply = largeSummaryReply();
        AppSettings::setValue(SettingsKeys::contactsFolder, contactsFolder);
        AppSettings::setValue(SettingsKeys::contactsAccessGranted, true);
    }
};

// What a scenario measured: the longest gap between the GUI thread's ticks while its work ran,
// and whether the work ended as it should.
using Measured = bench::StallRun;

using Scenario = std::function<Measured(World&)>;

// Typing "Alice" into the People page's contact search, a key every 150 ms, until the rows show.
Measured typeIntoContactSearch(const QString& folder) {
    ContactsService contacts(ContactsEnvironment{{}, {}, folder});
    ContactLinkSection section(&contacts, [](const ContactMatch&) {});
    section.resize(400, 600);
    section.show();
    section.pressButton();
    bench::GuiStallMeter meter(kTickMs);
    QString typed = QStringLiteral("A");
    for (const QChar key : QStringLiteral("lice")) {
        typed += key;
        section.setContactSearchText(typed);
        spinFor(150);
    }
    const bool found = spinUntil([&] { return section.contactResults().size() == kLargePhotos; });
    return {meter.stopAndLongestMs(), found};
}

// The search over the 5,000-card folder (the eight rows it shows carry the large photo).
Measured contactSearch(World& world) { return typeIntoContactSearch(world.contactsFolder); }

// The result rows alone: eight cards, each with a 4000×4000 photo.
Measured contactRows(World& world) { return typeIntoContactSearch(world.photoContactsFolder); }

// A summary request answered with 1 MiB by a provider on the loopback interface.
Measured providerReply(World& world) {
    test::LoopbackHttpServer server;
    server.setFallbackReply({200, world.summaryReply, "application/json", {}});
    ProviderClient client;
    ProviderEndpoints endpoints;
    endpoints.anthropic = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    bool done = false;
    bool parsed = false;
    auto asking = [&]() -> QCoro::Task<> {
        auto sending = sendSummaryRequest(client, LlmProvider::claude, endpoints,
                                          ProviderPrompt{QStringLiteral("claude-model"), QStringLiteral("sk-ant-bench"),
                                                         QStringLiteral("Summarise."), QStringLiteral("The meeting.")});
        const ProviderOutcome<SummaryResult> outcome = co_await std::move(sending);
        parsed = outcome.value && !outcome.value->actionItems.empty();
    };
    bench::GuiStallMeter meter(kTickMs);
    auto request = flagWhenDone(asking(), &done);
    const bool finished = spinUntil([&] { return done; });
    spinFor(30);
    return {meter.stopAndLongestMs(), finished && parsed};
}

// Ten clicks on speakers of the People page (500 speakers), 100 ms apart.
Measured peoplePageClicks(World& world) {
    SpeakerIDService speakerID(SpeakerEnvironment{[&] { return world.container; }});
    ContactsService contacts(ContactsEnvironment{{}, {}, world.contactsFolder});
    SpeakerLibraryView page(SpeakerLibraryEnvironment{[&] { return world.container; }, &speakerID, &contacts, nullptr, {}});
    page.resize(1000, 800);
    page.show();
    if (!spinUntil([&] { return page.hasLoadedSpeakerStats(); })) return {};
    spinFor(100);
    bench::GuiStallMeter meter(kTickMs);
    for (int click = 0; click < 10; ++click) {
        page.selectSpeaker(world.speakerIDs[std::size_t(click * 37 % kSpeakers)]);
        spinFor(100);
    }
    return {meter.stopAndLongestMs(), page.selectedSpeaker() != nullptr};
}

// The knowledge-graph pass over the 3,000-statement meeting.
Measured knowledgeGraph(World& world) {
    KnowledgeGraphService graph;
    graph.configure(KnowledgeGraphEnvironment{[&] { return world.container->mainContext(); }, nullptr, [&] { return world.container; }});
    bool done = false;
    bench::GuiStallMeter meter(kTickMs);
    auto pass = flagWhenDone(graph.process(world.longMeeting->id()), &done);
    const bool finished = spinUntil([&] { return done; });
    spinFor(30);
    return {meter.stopAndLongestMs(), finished};
}

// The chat tool listing the ten newest summaries out of 3,000.
Measured recentSummaries(World& world) {
    QTemporaryDir files;
    ContextFilesService contextFiles(files.path());
    ChatTools tools([&] { return world.container->mainContext(); },
                    [&]() -> const ContextFilesService& { return contextFiles; });
    bench::GuiStallMeter meter(kTickMs);
    spinFor(30);
    const auto result = tools.dispatch(QStringLiteral("list_recent_summaries"), Json{{"limit", 10}});
    spinFor(30);
    return {meter.stopAndLongestMs(), result && result->contains(QStringLiteral("meetingID"))};
}

// Playing the statement whose voice snippet is a 120-s file. `expectPlaying`: whether the sound
// server in use answers (else the statement must end up unavailable).
Measured playSnippet(World& world, bool expectPlaying) {
    AudioPlaybackService service(
        AudioPlaybackService::Options{world.audioFolder + QStringLiteral("-none"), world.snippetsFolder,
                                      std::make_shared<PulseAudioOutput>()});
    bench::GuiStallMeter meter(kTickMs);
    spinFor(30);
    service.play(world.snippetStatement);
    const bool settled = spinUntil([&] {
        return service.playingTranscriptID().has_value() || service.unavailableTranscriptID().has_value();
    });
    const bool played = service.playingTranscriptID().has_value();
    spinFor(30);
    service.stop();
    return {meter.stopAndLongestMs(), settled && played == expectPlaying};
}

// On the test run's sound server.
Measured playback(World& world) { return playSnippet(world, true); }

// On a sound server that takes the connection and never answers.
Measured stalledPlayback(World& world) {
    test::SilentSoundServer silent;
    if (!silent.listening()) return {};
    return playSnippet(world, false);
}

QCoro::Task<std::expected<std::optional<std::vector<float>>, AudioPlaybackClipBuilder::ClipFailure>> voiceClip(
    bool, QDateTime, QDateTime, QString) {
    std::vector<float> samples(std::size_t(10 * SpeakerTagSheet::kSampleRate));
    std::mt19937 noise(7);
    std::normal_distribution<float> grain(0.0f, 0.02f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / SpeakerTagSheet::kSampleRate;
        const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        samples[i] = float(syllable * (0.3 * std::sin(2 * M_PI * 140 * t) + 0.15 * std::sin(2 * M_PI * 280 * t) +
                                       0.08 * std::sin(2 * M_PI * 910 * t))) +
                     grain(noise);
    }
    co_return std::optional<std::vector<float>>(std::move(samples));
}

// Saving a tag on the tag sheet: the voice embedding of a 10-s sample.
Measured tagSheetEmbedding(World& world) {
    SpeakerIDService speakerID(SpeakerEnvironment{[&] { return world.container; }});
    DiarizationService diarization;
    if (!spinUntil([&] { return diarization.isReady() && diarization.hasStreamingDiarizer(); })) return {};
    // The sheet's play button needs the service; nothing is played.
    AudioPlaybackService playback(AudioPlaybackService::Options{world.audioFolder, world.snippetsFolder,
                                                                std::make_shared<PulseAudioOutput>()});
    ReviewEnvironment environment;
    environment.context = world.container->mainContext();
    environment.speakers = &speakerID;
    environment.playback = &playback;
    environment.statementClip = voiceClip;
    environment.extractEmbedding = [&](std::vector<float> samples) { return diarization.extractEmbedding(std::move(samples)); };
    environment.audioDirectory = world.audioFolder;
    auto statement = Transcript::create(QStringLiteral("Tag me"), world.longMeeting->startTime(),
                                        world.longMeeting->startTime().addSecs(10), AudioSource::microphone);
    environment.context->insert(statement);
    statement->setMeeting(world.longMeeting);
    (void)environment.context->save();
    SpeakerTagSheet sheet(statement, world.longMeeting, environment, QStringLiteral("Tagged Person"));
    bool tagged = false;
    QObject::connect(&sheet, &SpeakerTagSheet::tagged, [&] { tagged = true; });
    bench::GuiStallMeter meter(kTickMs);
    spinFor(30);
    auto saving = sheet.saveSpeakerTag();
    const bool settled = spinUntil([&] { return !sheet.isSaving(); });
    spinFor(30);
    return {meter.stopAndLongestMs(), settled && tagged};
}

// The recovery scan over 4,000 segment files and 40,000 statements.
Measured recoveryScan(World& world) {
    QTemporaryDir files;
    AudioRecoveryService recovery(files.path());
    AudioRecoveryEnvironment environment;
    environment.modelContext = [&] { return world.container->mainContext(); };
    environment.container = [&] { return world.container; };
    environment.audioDirectory = [&] { return world.audioFolder; };
    recovery.configure(environment);
    bool done = false;
    bench::GuiStallMeter meter(kTickMs);
    auto scanning = [](AudioRecoveryService* service) -> QCoro::Task<> {
        auto work = co_await service->scanForRecoveryWork();
        Q_UNUSED(work);
    };
    auto pass = flagWhenDone(scanning(&recovery), &done);
    const bool finished = spinUntil([&] { return done; }, 120000);
    spinFor(30);
    return {meter.stopAndLongestMs(), finished};
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    quorix::AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    using namespace quorix;

    QElapsedTimer building;
    building.start();
    World world;
    std::printf("fixture built in %.1f s\n", double(building.elapsed()) / 1000.0);

    const std::pair<const char*, Scenario> scenarios[] = {
        {"contact search, typing 'Alice' (5,000 cards)", contactSearch},
        {"contact result rows (8 cards with a 4000x4000 photo)", contactRows},
        {"provider reply parsing (1 MiB summary)", providerReply},
        {"knowledge graph pass (3,000 statements)", knowledgeGraph},
        {"People page, 10 clicks (500 speakers)", peoplePageClicks},
        {"chat list_recent_summaries (3,000 summaries)", recentSummaries},
        {"playback of a 120-s snippet", playback},
        {"playback with a stalled sound server", stalledPlayback},
        {"tag sheet save, 10-s voice embedding", tagSheetEmbedding},
        {"recovery scan (4,000 files, 40,000 statements)", recoveryScan},
    };
    // Every scenario runs three times over the one fixture unless QUORIX_BENCH_REPEATS says otherwise.
    std::vector<bench::StallScenario> runs;
    for (const auto& [name, run] : scenarios) runs.push_back({name, [&world, run = run] { return run(world); }});
    bench::runStallScenarios(runs, 3);
    return 0;
}

// The voice prints of a month of history made again in a new embedding space: the wall time of the
// whole renewal (renewVoicePrints on this thread, at this process's priority, without live work to
// give way to) on a store on disk.
//
// Usage: voice_print_renewal_bench [--statements=N] [--speakers=N] [--snippets=N]
//   (10,000 statements, 50 speakers, 100 snippet files of 5 s of espeak-ng speech by default; the
//   statements share the snippet files, so the files are read from the page cache after the first
//   pass over them and the figure is the embedding's and the store's, not the disk's)
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "model/voice_embedding.h"
#include "speakers/voice_print_renewal.h"
#include "speakers/voice_snippet_writer.h"
#include "support/conversation_generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace quorix {
namespace {

QByteArray randomUnitVector(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> values(256);
    double sum = 0;
    for (float& value : values) {
        value = normal(random);
        sum += static_cast<double>(value) * value;
    }
    for (float& value : values) value = static_cast<float>(value / std::sqrt(sum));
    return encodeEmbedding(values);
}

int run(int statements, int speakers, int snippets) {
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    const QString snippetsFolder = QDir(folder.path()).filePath("VoiceSnippets");
    auto opened = ModelContainer::open({.storePath = QDir(folder.path()).filePath("Quorix.store")});
    if (!opened) {
        std::fprintf(stderr, "store: %s\n", qUtf8Printable(opened.error().description()));
        return 1;
    }
    auto container = *opened;

    // Snippet files: each of the palette's voices, several sentences apart.
    const auto& voices = test::conversationVoices();
    std::vector<QString> paths;
    for (int i = 0; i < snippets; ++i) {
        const auto& voice = voices[static_cast<std::size_t>(i) % voices.size()];
        const auto speech = test::speechOf(voice, static_cast<std::size_t>(i / static_cast<int>(voices.size())) * 3, 5.0);
        const auto path = VoiceSnippetWriter::writeSnippet(speech, AudioSource::microphone, snippetsFolder);
        if (!path) return 1;
        paths.push_back(*path);
    }

    // A month of history in the old space: meetings of 50 statements, each statement's speaker one
    // of the library (a few left without), its embedding an arbitrary unit vector.
    std::mt19937 random(11);
    auto context = container->mainContext();
    std::vector<std::shared_ptr<Speaker>> library;
    for (int s = 0; s < speakers; ++s) {
        auto speaker = Speaker::create(QStringLiteral("Person %1").arg(s), s == 0);
        QList<QByteArray> samples;
        for (int k = 0; k < 20; ++k) samples.append(randomUnitVector(random));
        speaker->setEmbeddings(samples);
        speaker->setSampleCount(samples.size());
        context->insert(speaker);
        library.push_back(speaker);
    }
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    std::shared_ptr<Meeting> meeting;
    for (int i = 0; i < statements; ++i) {
        if (i % 50 == 0) {
            meeting = Meeting::create(QStringLiteral("Meeting %1").arg(i / 50), start.addSecs(i * 60), MeetingType::conversation);
            context->insert(meeting);
        }
        auto statement = Transcript::create(QStringLiteral("words"), start.addSecs(i * 60), start.addSecs(i * 60 + 5),
                                            AudioSource::microphone);
        statement->setSpeakerEmbeddingData(randomUnitVector(random));
        statement->setSnippetPath(paths[static_cast<std::size_t>(i) % paths.size()]);
        context->insert(statement);
        statement->setMeeting(meeting);
        if (i % 10 != 9) statement->setSpeaker(library[static_cast<std::size_t>(i) % library.size()]);
    }
    if (auto saved = context->save(); !saved) {
        std::fprintf(stderr, "save: %s\n", qUtf8Printable(saved.error().description()));
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    const std::stop_source stop;
    const auto renewed = renewVoicePrints(*container, snippetsFolder, stop.get_token());
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!renewed) {
        std::fprintf(stderr, "renewal: %s\n", qUtf8Printable(renewed.error().description()));
        return 1;
    }
    std::printf("renewal of %d statements (%d embedded again, %d cleared), %d speakers (%d rebuilt, %d cleared): "
                "%.2f s, %.2f ms per statement\n",
                renewed->statements, renewed->embeddedAgain, renewed->cleared, renewed->speakers,
                renewed->speakersRebuilt, renewed->speakersCleared, seconds,
                renewed->statements > 0 ? seconds * 1000.0 / renewed->statements : 0.0);
    return 0;
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int statements = 10'000;
    int speakers = 50;
    int snippets = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--statements=", 0) == 0) statements = std::stoi(argument.substr(13));
        if (argument.rfind("--speakers=", 0) == 0) speakers = std::stoi(argument.substr(11));
        if (argument.rfind("--snippets=", 0) == 0) snippets = std::stoi(argument.substr(11));
    }
    return quorix::run(statements, std::max(1, speakers), std::max(1, snippets));
}

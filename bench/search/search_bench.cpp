// Search figures on a real store file of 250,000 statements: the first page for a common word, a
// rare word and a word that matches nothing (a full scan), each with and without a person filter,
// beside the floor measured in the same run: the same statement query written by hand as a raw
// SQLite instr() scan over the folded column. Each figure is the median of several runs.
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "search/search_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace quorix;

constexpr int kStatements = 250'000;
constexpr int kBatch = 5'000;
constexpr int kPeople = 8;
constexpr int kRuns = 7;

const QDateTime kStart(QDate(2025, 1, 6), QTime(8, 0), Qt::UTC);

const char* const kWords[] = {"we",    "should", "ship",   "the",   "report", "after",  "review", "numbers",
                              "team",  "call",   "notes",  "later", "client", "agenda", "quick",  "update",
                              "Über",  "café",   "résumé", "plan",  "today",  "friday", "design", "risk"};

// A statement of 8 to 24 words; about one in five says "budget", one in 25,000 "zephyr".
QString sentence(QRandomGenerator& random, int index) {
    QStringList words;
    const int count = 8 + static_cast<int>(random.bounded(17));
    for (int i = 0; i < count; ++i) words << QString::fromUtf8(kWords[random.bounded(static_cast<int>(std::size(kWords)))]);
    if (random.bounded(5) == 0) words[random.bounded(words.size())] = QStringLiteral("Budget");
    if (index % 25'000 == 7) words.append(QStringLiteral("zephyr"));
    return words.join(QLatin1Char(' '));
}

double medianMs(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The floor: the statement query by hand on a connection of its own, reading ids only.
double floorMs(const QString& path, const QString& foldedNeedle) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"id\" FROM \"Transcript\" WHERE instr(\"text_folded\", ?) > 0 "
                       "ORDER BY \"startTime\" DESC, \"id\" ASC LIMIT 128",
                       -1, &statement, nullptr);
    const QByteArray needle = foldedNeedle.toUtf8();
    const double ms = medianMs([&] {
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, needle.constData(), static_cast<int>(needle.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) {
        }
    });
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Quorix.store"));
    auto opened = ModelContainer::open({.storePath = path});
    if (!opened) {
        std::fprintf(stderr, "cannot open store: %s\n", qPrintable(opened.error().description()));
        return 1;
    }
    const std::shared_ptr<ModelContainer> container = *opened;

    QElapsedTimer filling;
    filling.start();
    QRandomGenerator random(42);
    {
        auto context = container->mainContext();
        std::vector<std::shared_ptr<Speaker>> people;
        for (int p = 0; p < kPeople; ++p) {
            people.push_back(Speaker::create(QStringLiteral("Person %1").arg(p), false));
            context->insert(people.back());
        }
        for (int i = 0; i < kStatements; ++i) {
            auto statement = Transcript::create(sentence(random, i), kStart.addSecs(i * 20), kStart.addSecs(i * 20 + 15),
                                                AudioSource::microphone);
            statement->setSpeakerLabel(QStringLiteral("Speaker %1").arg(i % 3));
            context->insert(statement);
            statement->setSpeaker(people[static_cast<size_t>(random.bounded(kPeople))]);
            if ((i + 1) % kBatch == 0 && !context->save()) {
                std::fprintf(stderr, "save failed\n");
                return 1;
            }
        }
    }
    std::printf("store of %d statements written in %.1f s\n\n", kStatements, filling.elapsed() / 1e3);
    std::printf("%-40s %12s %12s %8s\n", "first page", "search ms", "floor ms", "ratio");

    struct Query {
        const char* name;
        QString text;
        std::optional<QString> person;
    };
    const Query queries[] = {
        {"common word", QStringLiteral("budget"), std::nullopt},
        {"common word, one person", QStringLiteral("budget"), QStringLiteral("Person 3")},
        {"rare word", QStringLiteral("zephyr"), std::nullopt},
        {"rare word, one person", QStringLiteral("zephyr"), QStringLiteral("Person 3")},
        {"no match (full scan)", QStringLiteral("qwertyuiop"), std::nullopt},
        {"no match (full scan), one person", QStringLiteral("qwertyuiop"), QStringLiteral("Person 3")},
    };
    for (const Query& query : queries) {
        size_t results = 0;
        const double searchMs = medianMs([&] {
            auto snapshot = runSearch(*container, query.text, query.person);
            results = snapshot ? snapshot->results.size() : 0;
        });
        const double floor = floorMs(path, query.text.toLower());
        std::printf("%-40s %12.2f %12.2f %7.2fx  (%zu results)\n", query.name, searchMs, floor, searchMs / floor, results);
    }
    return 0;
}

// Search figures on a real store file of 250,000 statements: the first page for a common word, a
// rare word and a word that matches nothing, each with and without a person filter, beside the
// floor measured in the same run: the same statement query written by hand as a raw SQLite
// instr() scan over the folded column. Each figure is the median of several runs. Then the size
// on disk of the substring index beside the folded column, and the cost of keeping it: 100,000
// statements saved in batches of 500 through the store, through the store with the index's
// triggers dropped, and inserted by hand with raw SQLite into the same table without the index,
// and how long after the last save the store's background pass has indexed them all (the
// searches are timed once it has).
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/text_folding.h"
#include "model/transcript.h"
#include "search/search_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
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

// Bytes on disk of the tables whose names start with `prefix` (SQLite's dbstat).
qint64 tableBytes(const QString& path, const char* prefix) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    qint64 bytes = -1;
    if (sqlite3_prepare_v2(db, "SELECT coalesce(SUM(pgsize), 0) FROM dbstat WHERE name LIKE ? || '%'", -1, &statement,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, prefix, -1, SQLITE_STATIC);
        if (sqlite3_step(statement) == SQLITE_ROW) bytes = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return bytes;
}

// Seconds until the store's background pass has indexed every pending statement (polled through
// a connection of its own).
double secondsUntilIndexed(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT EXISTS (SELECT 1 FROM \"Transcript_text_trigrams_pending\")", -1, &statement, nullptr);
    QElapsedTimer timer;
    timer.start();
    bool pending = true;
    while (pending && statement != nullptr && timer.elapsed() < 600'000) {
        sqlite3_reset(statement);
        pending = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) != 0;
        if (pending) QThread::msleep(5);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return pending ? -1 : seconds;
}

constexpr int kInserted = 100'000;
constexpr int kInsertBatch = 500;

// Drops the substring index's triggers from the store file: rows saved afterwards reach neither
// the index nor its pending rows.
void dropIndexTriggers(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "DROP TRIGGER IF EXISTS \"Transcript_text_trigrams_insert\";"
                 "DROP TRIGGER IF EXISTS \"Transcript_text_trigrams_update\";"
                 "DROP TRIGGER IF EXISTS \"Transcript_text_trigrams_delete\";",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

struct StoreInsert {
    double seconds = -1;        // the saves
    double indexedAfter = 0;    // from the last save until nothing is pending
};

// 100,000 statements saved in batches of 500 through a new store, with its substring index or
// without (its triggers dropped once the store is open).
StoreInsert storeInsert(const QString& path, bool indexed) {
    auto opened = ModelContainer::open({.storePath = path});
    if (!opened) return {};
    if (!indexed) dropIndexTriggers(path);
    auto context = (*opened)->mainContext();
    QRandomGenerator random(7);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kInserted; ++i) {
        auto statement = Transcript::create(sentence(random, i), kStart.addSecs(i * 20), kStart.addSecs(i * 20 + 15),
                                            AudioSource::microphone);
        statement->setSpeakerLabel(QStringLiteral("Speaker %1").arg(i % 3));
        context->insert(statement);
        if ((i + 1) % kInsertBatch == 0 && !context->save()) return {};
    }
    StoreInsert result;
    result.seconds = timer.nsecsElapsed() / 1e9;
    if (indexed) result.indexedAfter = secondsUntilIndexed(path);
    return result;
}

// The same rows by hand: a prepared INSERT of the values the store writes (id, texts, times,
// source, label, confidence, creation date) into the store's own table with the substring index and its triggers dropped,
// one transaction per batch; the texts are folded outside the clock. Seconds.
double rawInsertSeconds(const QString& path) {
    if (!ModelContainer::open({.storePath = path})) return -1;
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "DROP TRIGGER IF EXISTS \"Transcript_text_trigrams_insert\";"
                 "DROP TRIGGER IF EXISTS \"Transcript_text_trigrams_update\";"
                 "DROP TRIGGER IF EXISTS \"Transcript_text_trigrams_delete\";"
                 "DROP TABLE IF EXISTS \"Transcript_text_trigrams\";",
                 nullptr, nullptr, nullptr);
    QRandomGenerator random(7);
    std::vector<std::pair<QByteArray, QByteArray>> texts;
    for (int i = 0; i < kInserted; ++i) {
        const QString text = sentence(random, i);
        texts.emplace_back(text.toUtf8(), QString::fromStdString(foldForSearch(text.toStdString())).toUtf8());
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO \"Transcript\" (\"id\", \"text\", \"startTime\", \"endTime\", "
                       "\"audioSourceRaw\", \"speakerLabel\", \"text_folded\", \"confidence\", \"createdAt\") "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    if (insert == nullptr) {
        std::fprintf(stderr, "raw insert: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kInserted; ++i) {
        if (i % kInsertBatch == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const QByteArray id = QUuid::createUuid().toRfc4122();
        const QByteArray label = QStringLiteral("Speaker %1").arg(i % 3).toUtf8();
        sqlite3_bind_blob(insert, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, texts[static_cast<size_t>(i)].first.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, kStart.addSecs(i * 20).toMSecsSinceEpoch());
        sqlite3_bind_int64(insert, 4, kStart.addSecs(i * 20 + 15).toMSecsSinceEpoch());
        sqlite3_bind_text(insert, 5, "microphone", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, label.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, texts[static_cast<size_t>(i)].second.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 8, 1.0);
        sqlite3_bind_int64(insert, 9, QDateTime::currentMSecsSinceEpoch());
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if ((i + 1) % kInsertBatch == 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return seconds;
}

// The three inserts in turns, `rounds` times, so the machine's other load weighs on each alike.
void reportInsertCost(const QTemporaryDir& folder, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const QString tag = QString::number(round);
        const StoreInsert store = storeInsert(QDir(folder.path()).filePath(QStringLiteral("Insert%1.store").arg(tag)), true);
        const double bare = storeInsert(QDir(folder.path()).filePath(QStringLiteral("Bare%1.store").arg(tag)), false).seconds;
        const double raw = rawInsertSeconds(QDir(folder.path()).filePath(QStringLiteral("Raw%1.store").arg(tag)));
        std::printf("insert %d statements in batches of %d: store %.2f s, store without the index %.2f s, raw SQLite"
                    " without the index %.2f s: store %.2fx raw (goal <= 1.5x), index %.2fx the store without it;"
                    " all indexed %.2f s after the last save\n",
                    kInserted, kInsertBatch, store.seconds, bare, raw, store.seconds / raw, store.seconds / bare,
                    store.indexedAfter);
        std::fflush(stdout);
    }
}

}  // namespace

// Usage: search_bench [--insert-only]   (the insert figures alone, three rounds)
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (argc > 1 && std::string_view(argv[1]) == "--insert-only") {
        reportInsertCost(folder, 3);
        return 0;
    }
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
    const double fillSeconds = filling.nsecsElapsed() / 1e9;
    std::printf("store of %d statements written in %.1f s, all indexed %.2f s after the last save\n\n", kStatements,
                fillSeconds, secondsUntilIndexed(path));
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

    std::printf("\nstore file %.1f MiB: statements %.1f MiB, substring index %.1f MiB\n",
                static_cast<double>(tableBytes(path, "")) / (1024.0 * 1024.0),
                static_cast<double>(tableBytes(path, "Transcript")) / (1024.0 * 1024.0) -
                    static_cast<double>(tableBytes(path, "Transcript_text_trigrams")) / (1024.0 * 1024.0),
                static_cast<double>(tableBytes(path, "Transcript_text_trigrams")) / (1024.0 * 1024.0));
    reportInsertCost(folder, 1);
    return 0;
}

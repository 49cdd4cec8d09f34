#pragma once

#include "core/app_log.h"
#include "core/clock.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/store_notifications.h"
#include "model/transcript.h"
#include "speakers/speaker_id_service.h"
#include "support/event_loop.h"
#include "support/saved_rows.h"
#include "support/store_sql.h"
#include "support/core_application.h"
#include "support/message_capture.h"
#include "voice_test_vectors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorix::test {

inline QDateTime baseTime() { return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC); }

// A real store file in a temporary folder, a manual clock and a voice library of its own on that
// store. Speakers' samples lie at exact cosines from the query axis (voice_test_vectors.h).
class SpeakerStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(folder.isValid());
        clock = std::make_shared<ManualClock>(baseTime());
        Clock::setShared(clock);
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value()) << opened.error().description().toStdString();
        container = *opened;
        context = container->mainContext();
        QObject::connect(StoreNotifications::shared(), &StoreNotifications::didSave, &saveCounter,
                         [this] { ++saves; });
    }

    void TearDown() override {
        if (service) waitUntil([&] { return !service->isBackfillRunning(); });
        settle();
        service.reset();
        Clock::setShared(nullptr);
    }

    // The library under test; its start-up cache load runs at the next turn of the event loop.
    SpeakerIDService& library() {
        if (!service) service = std::make_unique<SpeakerIDService>(SpeakerEnvironment{[this] { return container; }});
        return *service;
    }

    QString storePath() const { return QDir(folder.path()).filePath("Quorix.store"); }

    std::shared_ptr<Speaker> addSpeaker(const QString& name, const std::vector<float>& cosines, int firstAxis,
                                        bool isCurrentUser = false) {
        auto speaker = speakerWithSamples(name, cosines, firstAxis, isCurrentUser);
        context->insert(speaker);
        return speaker;
    }

    std::shared_ptr<Meeting> addMeeting(const QString& title = QStringLiteral("Conversation")) {
        auto meeting = Meeting::create(title, baseTime(), MeetingType::conversation);
        context->insert(meeting);
        return meeting;
    }

    // A statement of `seconds` seconds with the given stored embedding (none when empty).
    std::shared_ptr<Transcript> addStatement(const std::shared_ptr<Meeting>& meeting, const QString& label,
                                             const std::optional<QByteArray>& embedding,
                                             AudioSource source = AudioSource::microphone, double seconds = 5.0) {
        auto statement = Transcript::create(QStringLiteral("words"), baseTime(),
                                            baseTime().addMSecs(static_cast<qint64>(seconds * 1000)), source);
        statement->setSpeakerLabel(label);
        statement->setSpeakerEmbeddingData(embedding);
        context->insert(statement);
        if (meeting) statement->setMeeting(meeting);
        return statement;
    }

    void save() {
        auto result = context->save();
        ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
        settle();
        saves = 0;
    }

    // What was saved, read through a new context.
    template <class M>
    std::vector<std::shared_ptr<M>> saved(FetchDescriptor<M> descriptor = {}) {
        return readSaved(*container, readers, std::move(descriptor));
    }
    template <class M>
    std::shared_ptr<M> savedCopy(const QUuid& id) {
        auto made = container->makeContext();
        EXPECT_TRUE(made.has_value());
        readers.push_back(*made);
        return readers.back()->model<M>(id);
    }

    // Runs one SQL statement on the store file through a connection of its own (to break a table
    // and mend it again, so that the store's own fetches fail for real).
    void execute(const char* sql) {
        runSqlOnStoreFile(storePath(), sql);
    }

    QStringList speakerLog() const {
        QStringList lines;
        for (const QString& line : log.lines()) {
            if (line.startsWith(QStringLiteral("com.quorix.app.speaker: "))) lines.append(line.mid(24));
        }
        return lines;
    }
    bool logged(const QString& text) const {
        return std::ranges::any_of(speakerLog(), [&](const QString& line) { return line.contains(text); });
    }

    MessageCapture log;
    QTemporaryDir folder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    std::vector<std::shared_ptr<ModelContext>> readers;
    std::unique_ptr<SpeakerIDService> service;
    QObject saveCounter;
    int saves = 0;
};

}  // namespace quorix::test

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QUuid& id, std::ostream* os) { *os << id.toString().toStdString(); }
QT_END_NAMESPACE

#pragma once

#include "core/clock.h"
#include "meetings/meeting_bindings.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "support/event_loop.h"
#include "support/saved_rows.h"
#include "support/store_sql.h"
#include "support/core_application.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace quorix::test {

// Fakes behind the meeting lifecycle's seams, recording what they were asked.

class FakeWorkspace final : public Workspace {
public:
    // Builds a fresh list under the lock, so setApps() may change the set from another thread
    // meanwhile. With no apps set, the list still holds the one "bash" entry.
    std::vector<RunningApplication> runningApplications() const override {
        QMutexLocker lock(&mutex_);
        std::vector<RunningApplication> result;
        for (const QString& id : apps_) result.push_back(RunningApplication{1, id, {}, std::nullopt, id});
        // A process that is no conferencing app must never count.
        result.push_back(RunningApplication{2, "bash", {}, std::nullopt, std::nullopt});
        return result;
    }
    void setApps(const QSet<QString>& apps) {
        QMutexLocker lock(&mutex_);
        apps_ = apps;
    }

private:
    mutable QMutex mutex_;
    QSet<QString> apps_;
};

class FakeSpeech final : public SpeechActivity {
public:
    bool micSpeechDetected() const override { return mic; }
    bool systemSpeechDetected() const override { return system; }
    // Each flush adds one entry, a null id when no callback is set, so the size of flushes counts
    // the calls and its order is the call order.
    void forceFlush() override { flushes.push_back(onFlush ? onFlush() : QUuid()); }

    bool mic = false;
    bool system = false;
    // Called at each flush; returns the meeting current at that moment (what speech chunks get).
    std::function<QUuid()> onFlush;
    std::vector<QUuid> flushes;
};

class FakeTranscription final : public TranscriptionActivity {
public:
    bool isIdle() const override {
        // Counted before the callback runs, so a callback that reads checks sees 1 on the first
        // call.
        ++checks;
        return check ? check() : true;
    }
    std::function<bool()> check;
    mutable int checks = 0;
};

class FakeAttribution final : public SpeakerAttribution {
public:
    QCoro::Task<> attribute(std::shared_ptr<Meeting> meeting) override {
        // The id and the time on the shared clock are noted before the callback runs, so the
        // record stands whatever the callback does to the store.
        attributed.push_back(meeting->id());
        attributedAt.push_back(Clock::shared()->now());
        if (onAttribute) onAttribute(*meeting);
        co_return;
    }
    std::function<void(Meeting&)> onAttribute;
    std::vector<QUuid> attributed;
    std::vector<QDateTime> attributedAt;
};

class FakeSummarizer final : public MeetingSummarizer {
public:
    QCoro::Task<bool> summarize(std::shared_ptr<Meeting> meeting) override {
        summarized.push_back(meeting->id());
        titlesSeen.push_back(meeting->title());
        // The call and the title at that moment are already recorded here, so a failing summary
        // still counts as asked for. The failure path saves nothing.
        if (!succeed) {
            error = QStringLiteral("No API key configured. Add your API key in Settings.");
            co_return false;
        }
        // Like the real summariser, a stored summary saves the meeting's context.
        if (auto context = meeting->modelContext()) {
            EXPECT_TRUE(context->save().has_value());
        }
        co_return true;
    }
    std::optional<QString> errorMessage() const override { return error; }

    bool succeed = true;
    std::optional<QString> error;
    std::vector<QUuid> summarized;
    std::vector<QString> titlesSeen;
};

class FakeCalendar final : public CalendarEventSource {
public:
    std::vector<CalendarEvent> currentEvents() const override { return events; }
    std::vector<CalendarEvent> events;
};

class FakeConfirmation final : public SpeakerConfirmationPresenter {
public:
    void showSpeakerConfirmation(std::shared_ptr<Meeting> meeting) override { shown.push_back(meeting->id()); }
    std::vector<QUuid> shown;
};

// Messages of the "meeting" log category written while an instance is alive.
class MeetingLog {
public:
    // Starting with an empty list keeps lines of an earlier instance out of this one. The list is
    // shared, so a second instance alive at the same time would wipe the first one's lines.
    MeetingLog() {
        lines().clear();
        previous_ = qInstallMessageHandler(&MeetingLog::handle);
    }
    ~MeetingLog() { qInstallMessageHandler(previous_); }
    // Static because Qt takes a plain function pointer as message handler, which cannot carry an
    // instance.
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }
    bool contains(const QString& text) const {
        return std::ranges::any_of(lines(), [&](const QString& line) { return line.contains(text); });
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        // Messages of other categories are dropped, not passed on to the previous handler, while
        // an instance is alive.
        if (QString::fromLatin1(context.category) == QStringLiteral("com.quorix.app.meeting")) lines().append(message);
    }
    QtMessageHandler previous_ = nullptr;
};

inline QDateTime baseTime() { return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC); }
// Seconds after 09:00 UTC, cut to whole milliseconds: at(120) is 09:02:00 and at(0.5) is
// 09:00:00.500.
inline QDateTime at(double seconds) { return baseTime().addMSecs(static_cast<qint64>(seconds * 1000.0)); }

// A real store file in a temporary folder, a manual clock at 09:00, and the meeting bindings reset
// to fakes. The data folder points into the temporary folder as well.
class MeetingStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(folder.isValid());
        qputenv("QUORIX_DATA_DIR", QDir(folder.path()).filePath("data").toUtf8());
        clock = std::make_shared<ManualClock>(baseTime());
        Clock::setShared(clock);
        openStore();
        auto& bindings = MeetingBindings::shared();
        // Reset comes before the assignments, which it would otherwise undo. Transcription,
        // attribution, summarizer and speaker confirmation are not bound here; a test that needs
        // them binds its own.
        bindings.reset();
        bindings.modelContext = context;
        bindings.workspace = workspace;
        bindings.speech = speech;
        bindings.calendar = calendar;
    }

    void TearDown() override {
        // Settling comes first, while bindings, manual clock and data folder are still in place
        // for any work that runs then.
        settle();
        MeetingBindings::shared().reset();
        Clock::setShared(nullptr);
        qunsetenv("QUORIX_DATA_DIR");
    }

    QString storePath() const { return QDir(folder.path()).filePath("Quorix.store"); }

    // A second call opens the same file again and replaces both pointers. MeetingBindings keeps
    // the context it was given before, so the caller must bind the new one.
    void openStore() {
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value()) << opened.error().description().toStdString();
        container = *opened;
        context = container->mainContext();
    }

    // What was saved, read through a new context.
    template <class M>
    std::vector<std::shared_ptr<M>> saved(FetchDescriptor<M> descriptor = {}) {
        return readSaved(*container, readers, std::move(descriptor));
    }

    void save() {
        auto result = context->save();
        ASSERT_TRUE(result.has_value()) << result.error().description().toStdString();
    }

    // Runs one SQL statement on the store file through a connection of its own (to break a table
    // and mend it again, so that the store's own fetches fail for real).
    void execute(const char* sql) {
        runSqlOnStoreFile(storePath(), sql);
    }

    // Declared first and so destroyed last: the fixture lets go of its contexts and container
    // before the folder with the store file is removed.
    QTemporaryDir folder;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    // Handed to readSaved() on every read. A test that reopens the store clears it together with
    // context and container.
    std::vector<std::shared_ptr<ModelContext>> readers;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
    std::shared_ptr<FakeCalendar> calendar = std::make_shared<FakeCalendar>();
};

}  // namespace quorix::test

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must sit in the
// namespace of the Qt types, which these macros open when Qt is built with one. They make failed
// comparisons print readable values.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QDateTime& time, std::ostream* os) {
    *os << time.toString(Qt::ISODateWithMs).toStdString();
}
inline void PrintTo(const QUuid& id, std::ostream* os) { *os << id.toString().toStdString(); }
QT_END_NAMESPACE

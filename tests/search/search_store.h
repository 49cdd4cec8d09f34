/*
 * Gives the search tests a real store on disk, filled through short helpers that place each row at
 * a chosen minute. The helpers create model objects and insert them into the main context, and
 * nothing is written until save() is called, so a test adds its rows, saves, and then searches
 * through the container. The returned objects can be linked to later rows or compared by id.
 */
#pragma once

#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {

// Counts from a fixed morning in UTC, so dates do not depend on the machine's clock or time zone.
// minute(10) is 09:10, and large values run into later days: minute(5000) is 20:20 three days on.
inline QDateTime minute(int n) {
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC).addSecs(n * 60);
}

// A real store file in a private folder with helpers that save statements and summaries.
class SearchStore {
public:
    SearchStore() {
        EXPECT_TRUE(folder.isValid());
        auto opened = ModelContainer::open({.storePath = QDir(folder.path()).filePath(QStringLiteral("Quorix.store"))});
        EXPECT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
    }

    std::shared_ptr<Meeting> meeting(const QString& title) {
        auto made = Meeting::create(title, minute(0), MeetingType::virtualMeeting);
        context->insert(made);
        return made;
    }

    std::shared_ptr<Speaker> speaker(const QString& name) {
        auto made = Speaker::create(name, false);
        context->insert(made);
        return made;
    }

    // A statement at `at` minutes, with a label and optionally a speaker and a meeting.
    std::shared_ptr<Transcript> statement(const QString& text, int at, const QString& label = QStringLiteral("Unknown"),
                                          const std::shared_ptr<Speaker>& speaker = nullptr,
                                          const std::shared_ptr<Meeting>& meeting = nullptr) {
        auto made = Transcript::create(text, minute(at), minute(at).addSecs(30), AudioSource::microphone);
        made->setSpeakerLabel(label);
        context->insert(made);
        if (speaker) made->setSpeaker(speaker);
        if (meeting) made->setMeeting(meeting);
        return made;
    }

    std::shared_ptr<MeetingSummary> summary(const QString& text, int at, const std::shared_ptr<Meeting>& meeting = nullptr) {
        auto made = MeetingSummary::create(text, {}, {}, QStringLiteral("claude"), QStringLiteral("m"), meeting);
        // Replaces the creation time so that the summary sorts at the chosen minute.
        made->setCreatedAt(minute(at));
        context->insert(made);
        return made;
    }

    void save() {
        auto saved = context->save();
        ASSERT_TRUE(saved.has_value()) << saved.error().description().toStdString();
    }

    // Declared first and so destroyed last: the context and the container let go of the store
    // before its folder is deleted.
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
};

}  // namespace quorix::test

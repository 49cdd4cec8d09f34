/*
 * Checks the logging categories and the redaction of private values. The category test holds each
 * accessor against its full name and against the list from categoryNames, which must have the same
 * order and length as the table. The thread test asks for one category from several threads at
 * once and expects a single object. The redaction switch is shared by the whole process, so its
 * test turns it off again at the end.
 */
#include "core/app_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorix {
namespace {

TEST(AppLogCategories, EveryCategoryIsNamedUnderTheAppSubsystem) {
    // The accessor and the last part of the name can differ: exporting() logs under "export".
    const std::vector<std::pair<const QLoggingCategory*, const char*>> table = {
        {&AppLog::auth(), "com.quorix.app.auth"},
        {&AppLog::meeting(), "com.quorix.app.meeting"},
        {&AppLog::audio(), "com.quorix.app.audio"},
        {&AppLog::speaker(), "com.quorix.app.speaker"},
        {&AppLog::calendar(), "com.quorix.app.calendar"},
        {&AppLog::summary(), "com.quorix.app.summary"},
        {&AppLog::integration(), "com.quorix.app.integration"},
        {&AppLog::privacy(), "com.quorix.app.privacy"},
        {&AppLog::knowledge(), "com.quorix.app.knowledge"},
        {&AppLog::transcription(), "com.quorix.app.transcription"},
        {&AppLog::vad(), "com.quorix.app.vad"},
        {&AppLog::diarization(), "com.quorix.app.diarization"},
        {&AppLog::cleanup(), "com.quorix.app.cleanup"},
        {&AppLog::playback(), "com.quorix.app.playback"},
        {&AppLog::metrics(), "com.quorix.app.metrics"},
        {&AppLog::contacts(), "com.quorix.app.contacts"},
        {&AppLog::app(), "com.quorix.app.app"},
        {&AppLog::nylas(), "com.quorix.app.nylas"},
        {&AppLog::context(), "com.quorix.app.context"},
        {&AppLog::chat(), "com.quorix.app.chat"},
        {&AppLog::exporting(), "com.quorix.app.export"},
    };
    // A category listed in categoryNames but missing from the table fails here, and the loop below
    // can then index both safely by position.
    ASSERT_EQ(table.size(), static_cast<size_t>(AppLog::categoryNames().size()));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].first->categoryName(), table[i].second);
        EXPECT_EQ(QString("com.quorix.app.") + AppLog::categoryNames().at(static_cast<int>(i)),
                  QString(table[i].second));
    }
}

TEST(AppLogCategories, ConcurrentFirstUseGivesOneInstance) {
    // Sized before the threads start, so each thread writes only its own element and needs no
    // lock.
    std::vector<const QLoggingCategory*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &AppLog::diarization(); });
    }
    // All threads must have finished before the elements are read.
    for (auto& thread : threads) thread.join();
    for (const auto* category : seen) EXPECT_EQ(category, seen.front());
}

TEST(AppLogPrivacy, PrivateValuesAreRedactedUnlessTurnedOn) {
    AppLog::setPrivateLoggingEnabled(false);
    EXPECT_EQ(AppLog::privateValue("Quarterly review"), "<private>");
    AppLog::setPrivateLoggingEnabled(true);
    EXPECT_EQ(AppLog::privateValue("Quarterly review"), "Quarterly review");
    AppLog::setPrivateLoggingEnabled(false);
}

}  // namespace
}  // namespace quorix

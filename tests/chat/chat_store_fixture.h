/*
 * Gives chat tests a real store on disk and a context folder, both in a temporary folder of their
 * own. SetUp opens the store, then builds the files service and the chat tools over them. The
 * tools ask for the context and the files through lambdas, so a change to storeAvailable takes
 * hold in a test already under way. Tests fill the store through addMeeting or the context itself
 * and read tool answers through run.
 */
#pragma once

#include "chat/chat_tools.h"
#include "intelligence/context_files_service.h"
#include "model/action_item.h"
#include "model/digest.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "support/core_application.h"
#include "support/store_sql.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorix::test {

// A real store file and a context folder in a temporary folder, with the chat tools over them.
class ChatStoreFixture : public ::testing::Test {
public:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(folder.isValid());
        auto opened = ModelContainer::open({.storePath = folder.filePath("Quorix.store")});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = container->mainContext();
        files = std::make_unique<ContextFilesService>(folder.filePath("context"));
        tools = std::make_unique<ChatTools>([this] { return storeAvailable ? context : nullptr; },
                                            [this]() -> const ContextFilesService& { return *files; });
    }

    std::shared_ptr<Meeting> addMeeting(const QString& title, const QDateTime& start, const QString& summaryText = {}) {
        auto meeting = Meeting::create(title, start, MeetingType::conversation, std::nullopt, std::nullopt,
                                       {QStringLiteral("Ana"), QStringLiteral("Ben")}, std::nullopt);
        context->insert(meeting);
        // Null means no summary, and the default argument is null; an empty but non-null text
        // still creates a summary.
        if (!summaryText.isNull()) {
            auto summary = MeetingSummary::create(summaryText, {QStringLiteral("Ship it")}, {QStringLiteral("Pricing")},
                                                  QStringLiteral("claude"), QStringLiteral("m"), meeting);
            context->insert(summary);
        }
        EXPECT_TRUE(context->save().has_value());
        return meeting;
    }

    // The tool's result as JSON (a dispatch error fails the test).
    nlohmann::ordered_json run(const QString& name, const nlohmann::ordered_json& input = nlohmann::ordered_json::object()) {
        const auto result = tools->dispatch(name, input);
        EXPECT_TRUE(result.has_value()) << name.toStdString();
        // parse throws on text that isn't JSON; a dispatch error yields null JSON.
        return result ? nlohmann::ordered_json::parse(result->toStdString()) : nlohmann::ordered_json();
    }

    // Changes the store file behind the contexts' backs (a table renamed makes its reads fail).
    void alterStore(const char* sql) {
        runSqlOnStoreFile(folder.filePath("Quorix.store"), sql);
    }

    // A file that can't be opened gives a null string, which Qt compares as equal to an empty
    // file's text.
    QString readFile(const char* name) const {
        QFile file(folder.filePath(QStringLiteral("context/") + QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Declared first so that it's destroyed last: the fixture lets go of the store and services
    // before the folder is removed.
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    std::unique_ptr<ContextFilesService> files;
    std::unique_ptr<ChatTools> tools;
    bool storeAvailable = true;
};

}  // namespace quorix::test

#pragma once

#include "account/calendar_service.h"
#include "core/app_settings.h"
#include "model/model_container.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_dashboard_view.h"
#include "oversight/privacy_service.h"
#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/keychain_helper.h"
#include "shell/password_dialog.h"
#include "shell_test_support.h"
#include "supervision/audio_heartbeat_store.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {

// The privacy and health services on a store in a private folder, with the dashboard's sources
// the application keeps from capture, and a calendar service with no account service behind it
// (its accounts in a keychain of the test's own); the settings every page writes start absent.
class SettingsPageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        PrivacyCollaborators collaborators;
        collaborators.modelContext = [this] { return container->mainContext(); };
        collaborators.audioDirectory = [this] { return dir.filePath(QStringLiteral("Audio")); };
        collaborators.stopCapture = [this](bool) {
            ++captureStops;
            sources.setRecording(false);
        };
        collaborators.startCapture = [this] {
            ++captureStarts;
            sources.setRecording(true);
        };
        privacy.setCollaborators(collaborators);
        clearSettings();
        KeychainHelper::setBackend(keychain);
        calendars = std::make_unique<CalendarService>(CalendarServiceEnvironment{});
    }
    void TearDown() override {
        calendars.reset();
        KeychainHelper::setBackend(nullptr);
        clearSettings();
    }

    static void clearSettings() {
        AppSettings::remove(SettingsKeys::workHoursEnabled);
        AppSettings::remove(SettingsKeys::workHoursStart);
        AppSettings::remove(SettingsKeys::workHoursEnd);
        AppSettings::remove(SettingsKeys::privacyManuallyPaused);
        AppSettings::remove(SettingsKeys::saveTranscriptsToDisk);
        AppSettings::remove(SettingsKeys::transcriptsDiskPath);
        AppSettings::remove(SettingsKeys::appLockEnabled);
    }

    // Answers the password dialog the app lock opens, once it shows.
    static void answerPasswordPrompt(const QString& password) {
        PasswordDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<PasswordDialog*>(widget); found && found->isVisible()) dialog = found;
            }
            return dialog != nullptr;
        }, 10000));
        // The window manager gives the prompt the focus; the offscreen platform needs telling.
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
        QTest::keyClicks(dialog->passwordField(), password);
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    }

    QTemporaryDir dir;
    std::shared_ptr<ModelContainer> container;
    AudioHeartbeatStore heartbeats;
    PipelineHealthService pipeline{heartbeats};
    PrivacyService privacy;
    PrivacyDashboardSources sources{&privacy, &pipeline, [this] { return container->mainContext(); }};
    std::shared_ptr<InMemoryKeychain> keychain = std::make_shared<InMemoryKeychain>();
    std::unique_ptr<CalendarService> calendars;
    int captureStops = 0;
    int captureStarts = 0;
};

}  // namespace quorix::test

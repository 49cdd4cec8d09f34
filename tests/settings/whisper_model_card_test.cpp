// Switching the speech model from the AI page: the new model is downloaded at once from a loopback
// HTTPS server (a generated model file), with progress, then stored and loaded; a failed download
// leaves the old model stored and loaded.
#include "core/app_settings.h"
#include "engine/whisper/test_model_file.h"
#include "settings/ai_transcription_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"
#include "settings/whisper_model_switch.h"
#include "shell/qx_label.h"
#include "speech/transcription_service.h"
#include "speech/whisper_speech_engine.h"
#include "support/components.h"
#include "support/event_loop.h"
#include "support/provider_server.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

const QString kSmall = QStringLiteral("openai_whisper-small");
const QString kMedium = QStringLiteral("openai_whisper-medium");
const QString kTurbo = QStringLiteral("openai_whisper-large-v3-turbo");

class WhisperModelCard : public ::testing::Test {
protected:
    void SetUp() override {
        if (sharedModelPath("whisper-vocab-en.ggml.bin").empty()) {
            GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin is absent";
        }
        ASSERT_TRUE(folder.isValid());
        AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
        models = folder.filePath(QStringLiteral("Models"));
        ASSERT_TRUE(QDir().mkpath(models));
        modelBytes = generatedModel();
        install(QStringLiteral("ggml-small.bin"));
        AppSettings::setValue(SettingsKeys::whisperModel, kSmall);

        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(tls);
        AppSettings::setValue(SettingsKeys::whisperModelBaseURL, server.baseUrl().toString() + QStringLiteral("/whisper/"));

        TranscriptionEnvironment environment;
        environment.engineFactory = std::make_shared<WhisperSpeechEngineFactory>(models);
        environment.vocabulary = [] { return QStringList(); };
        transcription = std::make_unique<TranscriptionService>(environment);
        transcription->initialize();
        ASSERT_TRUE(waitUntil([&] { return transcription->isInitialized(); }, 60'000));
        switcher = std::make_unique<WhisperModelSwitch>(models, transcription.get());

        registerSettingsPage(AppTab::aiTranscription, buildAITranscriptionPage);
        view = std::make_unique<SettingsView>(AppTab::aiTranscription,
                                              SettingsEnvironment{nullptr, transcription.get(), switcher.get()});
        view->resize(760, 900);
        view->show();
        card = qobject_cast<AITranscriptionPage*>(view->pageContent())->whisperCard();
    }
    void TearDown() override {
        view.reset();
        switcher.reset();
        if (transcription) transcription->shutDown(std::chrono::seconds(10));
        transcription.reset();
        AppSettings::useStoreFile({});
    }

    static QByteArray generatedModel() {
        whisper::test::TestModelSpec spec;
        const auto header = whisper::test::readSharedHeader(sharedModelPath("whisper-vocab-en.ggml.bin"));
        const auto bytes = whisper::test::serialize(whisper::test::headerBytes(header, spec),
                                                    whisper::test::generateTensors(header, spec));
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    void install(const QString& fileName) {
        QFile file(QDir(models).filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(modelBytes);
    }
    bool onDisk(const QString& fileName) const { return QFile::exists(QDir(models).filePath(fileName)); }
    void choose(const QString& raw) {
        QComboBox* picker = card->modelPicker();
        const int index = picker->findData(raw);
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
    QString pickerValue() const { return card->modelPicker()->currentData().toString(); }

    QTemporaryDir folder;
    QString models;
    QByteArray modelBytes;
    ProviderTestServer server;
    std::unique_ptr<TranscriptionService> transcription;
    std::unique_ptr<WhisperModelSwitch> switcher;
    std::unique_ptr<SettingsView> view;
    WhisperCard* card = nullptr;
};

TEST_F(WhisperModelCard, ANewModelDownloadsWithProgressThenIsStoredAndLoaded) {
    EXPECT_EQ(card->modelLine()->text(), QStringLiteral("Fastest, lowest battery. ~12–15% word error rate."));
    EXPECT_TRUE(card->description()->text().contains(QStringLiteral("Switching downloads the new model right away")));

    // The first choice stalls halfway through its download...
    const qsizetype half = modelBytes.size() / 2;
    server.enqueue(ScriptedReply::stalledAfterHeaders(ScriptedReply::raw(200, modelBytes), half));
    choose(kTurbo);
    // The network reports progress at its own pace: some of the bytes sent so far, out of the whole.
    ASSERT_TRUE(waitUntil([&] { return switcher->receivedBytes() > 0 && switcher->totalBytes() == modelBytes.size(); }));
    EXPECT_LE(switcher->receivedBytes(), half);
    EXPECT_TRUE(card->progress()->isVisible());
    EXPECT_EQ(card->progress()->value(), static_cast<int>(switcher->receivedBytes() * 1000 / modelBytes.size()));
    EXPECT_TRUE(card->progressLabel()->text().startsWith(QStringLiteral("Downloading Large v3 Turbo… ")));
    EXPECT_EQ(pickerValue(), kTurbo) << "the picker shows the model on its way";
    EXPECT_EQ(AppSettings::value(SettingsKeys::whisperModel), kSmall) << "stored only once it is complete";
    EXPECT_TRUE(transcription->isInitialized());

    // ...and the user picks another, which replaces it.
    server.enqueue(ScriptedReply::raw(200, modelBytes));
    choose(kMedium);
    ASSERT_TRUE(waitUntil([&] { return AppSettings::value(SettingsKeys::whisperModel) == kMedium; }));
    EXPECT_FALSE(card->progress()->isVisible());
    EXPECT_TRUE(onDisk(QStringLiteral("ggml-medium.bin")));
    EXPECT_FALSE(onDisk(QStringLiteral("ggml-large-v3-turbo.bin"))) << "the cancelled download leaves no file";
    EXPECT_EQ(card->modelLine()->text(), QStringLiteral("Balanced. ~7–10% word error rate."));
    ASSERT_TRUE(waitUntil([&] { return transcription->isInitialized(); }, 60'000)) << "loaded at once";
    EXPECT_FALSE(transcription->modelDownloadError().has_value());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1).path, QByteArray("/whisper/ggml-medium.bin"));
}

// The picker marks the models already in the folder (found off the window's thread), and a
// finished download marks its model.
TEST_F(WhisperModelCard, ThePickerMarksTheModelsAlreadyOnDisk) {
    auto markedModels = [&] {
        QStringList marked;
        QComboBox* picker = card->modelPicker();
        for (int index = 0; index < picker->count(); ++index) {
            if (picker->itemText(index).endsWith(QStringLiteral(" — downloaded"))) marked << picker->itemData(index).toString();
        }
        return marked;
    };
    ASSERT_TRUE(waitUntil([&] { return !markedModels().isEmpty(); }));
    EXPECT_EQ(markedModels(), QStringList({kSmall}));
    EXPECT_EQ(card->modelPicker()->findText(QStringLiteral("Medium")), card->modelPicker()->findData(kMedium));

    server.enqueue(ScriptedReply::raw(200, modelBytes));
    choose(kMedium);
    ASSERT_TRUE(waitUntil([&] { return AppSettings::value(SettingsKeys::whisperModel) == kMedium; }));
    EXPECT_EQ(markedModels(), QStringList({kSmall, kMedium}));
    ASSERT_TRUE(waitUntil([&] { return transcription->isInitialized(); }, 60'000));
}

TEST_F(WhisperModelCard, AFailedDownloadSaysWhyAndKeepsTheOldModel) {
    server.enqueue(ScriptedReply::raw(404, "no such file"));
    choose(kMedium);
    ASSERT_TRUE(waitUntil([&] { return switcher->errorMessage().has_value(); }));
    EXPECT_TRUE(card->errorLabel()->isVisible());
    const QString message = card->errorLabel()->text();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Couldn't download the Whisper Medium model: "))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(". Quorix keeps using the Small model."))) << message.toStdString();
    EXPECT_EQ(AppSettings::value(SettingsKeys::whisperModel), kSmall);
    EXPECT_EQ(pickerValue(), kSmall);
    EXPECT_TRUE(transcription->isInitialized() && transcription->hasEngine()) << "the old model stays loaded";
    EXPECT_FALSE(onDisk(QStringLiteral("ggml-medium.bin")));
}

TEST_F(WhisperModelCard, ModelsAlreadyAtHandAreNotDownloaded) {
    choose(kSmall);
    test::settle();
    EXPECT_TRUE(transcription->isInitialized()) << "choosing the current model reloads nothing";

    install(QStringLiteral("ggml-medium.bin"));
    choose(kMedium);
    EXPECT_EQ(AppSettings::value(SettingsKeys::whisperModel), kMedium);
    EXPECT_FALSE(transcription->isInitialized()) << "the reload starts at once";
    ASSERT_TRUE(waitUntil([&] { return transcription->isInitialized(); }, 60'000));
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace quorix::test

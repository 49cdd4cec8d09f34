/*
 * Keeps the window's model message in step with the service, and turns the window's retry request
 * into one load at a time.
 */
#include "app/model_download_binding.h"

#include "core/app_log.h"
#include "shell/main_window_state.h"
#include "speech/transcription_service.h"

#include <QPointer>

namespace quorix {

void bindModelDownload(TranscriptionService& service, MainWindowState& state) {
    const auto show = [&service, &state] { state.setModelDownloadError(service.modelDownloadError()); };
    show();
    QObject::connect(&service, &TranscriptionService::modelDownloadErrorChanged, &state, show);
    QObject::connect(&state, &MainWindowState::modelRetryRequested, &service, [&service, &state] {
        if (state.isModelLoading()) {
            return;
        }
        qCInfo(AppLog::transcription()) << "Loading the speech model again, as asked from the main window";
        // Set before the load begins, so a second press meets the check above and returns.
        state.setModelLoading(true);
        service.setComputeMode(WhisperComputeMode::neuralEngine);
        // The load may finish after the window state is gone; the guard is then null.
        QPointer<MainWindowState> guard(&state);
        service.initialize([guard] {
            if (guard) guard->setModelLoading(false);
        });
    });
}

}  // namespace quorix

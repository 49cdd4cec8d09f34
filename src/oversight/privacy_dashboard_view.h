#pragma once

#include "shell/app_tab.h"
#include "shell/qx_theme.h"

#include <QDateTime>
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QVBoxLayout;

namespace quorix {

class Meeting;
class ModelContext;
class PipelineHealthService;
class PrivacyService;
class QxBadge;
class QxLabel;
class QxStatusDot;
template <class M>
class LiveQuery;

// What the dashboard shows of capture, transcription and audio maintenance. The app keeps it up to
// date from those services; every setter notifies only on a change.
class PrivacyDashboardSources : public QObject {
    Q_OBJECT

public:
    // Builds the meeting detail for the sheet; `onDelete` gets none before the meeting is deleted
    // and the failure text if that fails. Empty: the sheet says it is not available yet.
    using MeetingDetailFactory =
        std::function<QWidget*(std::shared_ptr<Meeting>, std::function<void(std::optional<QString>)> onDelete)>;

    PrivacyDashboardSources(PrivacyService* privacy, PipelineHealthService* pipeline,
                            std::function<std::shared_ptr<ModelContext>()> modelContext, QObject* parent = nullptr);

    PrivacyService* privacy() const { return privacy_; }
    PipelineHealthService* pipeline() const { return pipeline_; }
    std::shared_ptr<ModelContext> modelContext() const { return modelContext_ ? modelContext_() : nullptr; }

    bool isRecording() const { return isRecording_; }
    bool hasSystemAudioError() const { return hasSystemAudioError_; }
    bool isTranscriptionUnavailable() const { return isTranscriptionUnavailable_; }
    qint64 audioFileCount() const { return audioFileCount_; }
    qint64 totalAudioSize() const { return totalAudioSize_; }
    const MeetingDetailFactory& meetingDetail() const { return meetingDetail_; }

    void setRecording(bool value);
    void setSystemAudioError(bool value);
    void setTranscriptionUnavailable(bool value);
    void setAudioStorage(qint64 fileCount, qint64 totalBytes);
    void setMeetingDetail(MeetingDetailFactory factory) { meetingDetail_ = std::move(factory); }

signals:
    void changed();

private:
    PrivacyService* privacy_;
    PipelineHealthService* pipeline_;
    std::function<std::shared_ptr<ModelContext>()> modelContext_;
    bool isRecording_ = false;
    bool hasSystemAudioError_ = false;
    bool isTranscriptionUnavailable_ = false;
    qint64 audioFileCount_ = 0;
    qint64 totalAudioSize_ = 0;
    MeetingDetailFactory meetingDetail_;
};

// One screen in three modes: the main window's Today page (status, attention, today's meetings),
// the "On this computer" card of stored data, and the "Delete recent audio" card. It reads the
// services' published state and changes nothing but through PrivacyService::deleteLastMinutes.
class PrivacyDashboardView : public QWidget {
    Q_OBJECT

public:
    enum class Mode { today, privacyData, deletion };

    PrivacyDashboardView(Mode mode, std::function<void(AppTab)> onNavigate, PrivacyDashboardSources* sources,
                         QWidget* parent = nullptr);
    ~PrivacyDashboardView() override;

    Mode mode() const { return mode_; }
    int minutesToDelete() const { return minutesToDelete_; }
    const std::optional<QString>& meetingDeletionError() const { return meetingDeletionError_; }
    std::shared_ptr<Meeting> selectedMeeting() const { return selectedMeeting_; }

    // The texts the view shows now, for the host and tests.
    QString statusText() const;
    QxColor statusColor() const;
    QString statusDetail() const;
    std::optional<QString> attentionMessage() const;
    AppTab attentionTarget() const;
    // "This permanently deletes … from the last N minute(s). It cannot be undone."
    QString deleteConfirmationMessage() const;
    static QString dataRowValue(const QString& label, const PrivacyDashboardSources& sources);

    // What the buttons do.
    void pressAttention();
    void openMeeting(const std::shared_ptr<Meeting>& meeting);
    void setMinutesToDelete(int minutes);
    // The confirmed deletion (the alert's "Delete").
    void confirmDeletion();
    // Asks before deleting; the alert's answer decides.
    void requestDeletion();

private:
    void build();
    void rebuildMeetings();
    void refresh();
    QWidget* buildStatusCard();
    QWidget* buildAttentionCard();
    QWidget* buildMeetingsCard();
    QWidget* buildDataCard();
    QWidget* buildDeletionCard();
    void closeSheet(const std::optional<QString>& deletionError);

    Mode mode_;
    std::function<void(AppTab)> onNavigate_;
    PrivacyDashboardSources* sources_;
    std::unique_ptr<LiveQuery<Meeting>> meetings_;
    int minutesToDelete_ = 5;
    std::shared_ptr<Meeting> selectedMeeting_;
    std::optional<QString> meetingDeletionError_;

    QxBadge* errorBadge_ = nullptr;
    QxStatusDot* statusDot_ = nullptr;
    QxLabel* statusLabel_ = nullptr;
    QxLabel* statusDetail_ = nullptr;
    QWidget* attentionCard_ = nullptr;
    QxLabel* attentionLabel_ = nullptr;
    QVBoxLayout* meetingsLayout_ = nullptr;
    std::vector<QxLabel*> dataValues_;
    QxLabel* deletionError_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* sheet_ = nullptr;
};

}  // namespace quorix

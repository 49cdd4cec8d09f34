#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QCheckBox;
class QFileDialog;

namespace quorix {

class AppLockService;
class PrivacyDashboardSources;
class QxButton;
class QxElidedLabel;
class QxLabel;
class SettingsSwitch;
class TranscriptDiskService;

// The Privacy and data settings page: the stored-data dashboard, the Markdown copy of every
// meeting with its folder, the app lock, the deletion dashboard and the privacy policy. It binds
// to "saveTranscriptsToDisk" and "transcriptsDiskPath" (its only writer) and reads the app-lock
// flag, which only AppLockService writes.
class PrivacyDataPage : public QWidget {
    Q_OBJECT

public:
    struct Services {
        PrivacyDashboardSources* dashboard = nullptr;
        TranscriptDiskService* transcriptDisk = nullptr;
        AppLockService* appLock = nullptr;
    };

    explicit PrivacyDataPage(Services services, QWidget* parent = nullptr);

    // The maker's privacy-policy page.
    static QUrl privacyPolicyAddress();
    // Why `path` cannot take the Markdown copies (the export's rules: an absolute folder that
    // belongs to the user running Quorix), or nothing when it can.
    static std::optional<QString> folderRefusal(const QString& path);

    // "Choose…": opens the folder chooser; its answer goes to applyChosenFolder().
    void chooseFolder();
    // Stores a chosen folder and clears the export's error, or shows why the folder is refused
    // and changes nothing.
    void applyChosenFolder(const QString& path);

    QCheckBox* copyToggle() const { return copyToggle_; }
    QWidget* folderRow() const { return folderRow_; }
    // The full path shown (elided in the middle when the row is narrow), or "No folder chosen".
    QString folderText() const;
    QxElidedLabel* folderLabel() const { return folderLabel_; }
    QxButton* chooseButton() const { return chooseButton_; }
    QxLabel* folderMessage() const { return folderMessage_; }
    QxLabel* exportError() const { return exportError_; }
    SettingsSwitch* appLockSwitch() const { return appLockSwitch_; }
    QxLabel* appLockError() const { return appLockError_; }
    QWidget* privacyPolicyLink() const { return privacyPolicyLink_; }
    QFileDialog* folderChooser() const { return folderChooser_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCopyCard();
    QWidget* buildAppLockCard();
    QWidget* buildPolicyCard();
    void refreshCopy();
    void refreshAppLock();
    void flipAppLock(bool wanted);

    Services services_;
    QCheckBox* copyToggle_ = nullptr;
    QWidget* folderRow_ = nullptr;
    QxElidedLabel* folderLabel_ = nullptr;
    QxButton* chooseButton_ = nullptr;
    QxLabel* folderMessage_ = nullptr;
    QxLabel* exportError_ = nullptr;
    SettingsSwitch* appLockSwitch_ = nullptr;
    QxLabel* appLockError_ = nullptr;
    QWidget* privacyPolicyLink_ = nullptr;
    QFileDialog* folderChooser_ = nullptr;
    std::optional<QString> refusal_;
};

}  // namespace quorix

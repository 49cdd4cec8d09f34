#pragma once

#include "shell/llm_key_check.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QMessageBox;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorix {

class ChatComposer;
class ChatMessage;
class ChatMessageRow;
class ChatService;
class ModelContext;
class QxButton;
class QxLabel;
template <class M>
class LiveQuery;

// The "Ask AI" page: the user and assistant turns of the stored conversation (a live query, so
// it follows every save), a thinking indicator while the service works, the service's last
// error, a notice when no provider key is stored, an empty state with three suggestion chips,
// the composer (Ctrl+Return sends), "Clear…" behind a confirmation and the "Context" disclosure
// that opens the context folder. The page writes no rows itself: every row comes from the service.
class ChatView : public QWidget {
    Q_OBJECT
public:
    // `context` may be null (no store): the page then shows only its empty state.
    ChatView(ChatService& service, std::shared_ptr<ModelContext> context, KeychainReader keychain,
             QString contextDirectory, QWidget* parent = nullptr);
    ~ChatView() override;

    bool hasAnyLLMKey() const { return hasAnyLLMKey_; }
    QString providerLabelText() const;
    bool canSend() const;
    void sendComposerText();

    // Where "Open context folder" sends the folder (the desktop's file manager by default).
    void setFolderOpener(std::function<void(const QUrl&)> opener) { folderOpener_ = std::move(opener); }

    ChatComposer* composer() const { return composer_; }
    QAbstractButton* sendButton() const { return sendButton_; }
    QxButton* clearButton() const { return clearButton_; }
    QAbstractButton* contextDisclosure() const { return disclosure_; }
    QxButton* openFolderButton() const { return openFolder_; }
    QList<QAbstractButton*> suggestionChips() const { return chips_; }
    QWidget* errorBanner() const { return errorBanner_; }
    QxLabel* errorLabel() const { return errorLabel_; }
    QWidget* noKeyNotice() const { return noKeyNotice_; }
    QWidget* emptyState() const { return emptyState_; }
    QWidget* thinkingIndicator() const { return thinking_; }
    QScrollArea* conversation() const { return scroll_; }
    // The rows shown, oldest first.
    QList<QWidget*> messageRows() const { return rows_; }
    // The open clear confirmation, or null.
    QMessageBox* clearConfirmation() const { return confirmation_; }

signals:
    // The provider and key check of this showing has finished.
    void keyCheckFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildEmptyState();
    QWidget* buildComposerBlock();
    void applyTheme();
    void rebuildRows();
    void refreshState();
    void askToClear();
    void openContextFolder();
    void runKeyCheck();

    ChatService& service_;
    std::shared_ptr<ModelContext> context_;
    KeychainReader keychain_;
    QString contextDirectory_;
    std::function<void(const QUrl&)> folderOpener_;
    std::unique_ptr<LiveQuery<ChatMessage>> messages_;

    bool hasAnyLLMKey_ = true;
    QxLabel* providerLabel_ = nullptr;
    QxButton* clearButton_ = nullptr;
    QAbstractButton* disclosure_ = nullptr;
    QWidget* disclosed_ = nullptr;
    QxButton* openFolder_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QList<QAbstractButton*> chips_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<QWidget*> rows_;
    // The row shown for each message, with the role and text it was rendered from.
    struct RenderedRow {
        QString role;
        QString text;
        ChatMessageRow* row = nullptr;
    };
    QHash<QUuid, RenderedRow> rendered_;
    QWidget* thinking_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QxLabel* errorLabel_ = nullptr;
    QWidget* noKeyNotice_ = nullptr;
    ChatComposer* composer_ = nullptr;
    QAbstractButton* sendButton_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    int keyCheckGeneration_ = 0;
};

}  // namespace quorix

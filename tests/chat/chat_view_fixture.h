#pragma once

#include "chat/chat_composer.h"
#include "chat/chat_surface.h"
#include "chat/chat_view.h"
#include "chat_service_fixture.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell_test_support.h"

#include <QLabel>

namespace quorix::test {

// The chat page over the chat service's real store, keychain and loopback provider.
class ChatViewFixture : public ChatServiceFixture {
public:
    void TearDown() override {
        page.reset();
        ChatServiceFixture::TearDown();
    }

    ChatView& makePage() {
        page = std::make_unique<ChatView>(*service, context, [](const QString& account) { return KeychainHelper::read(account); },
                                          folder.filePath("context"));
        page->resize(900, 640);
        return *page;
    }

    // The page shown, once its key check has finished.
    ChatView& showPage() {
        ChatView& shown = makePage();
        bool checked = false;
        QObject::connect(&shown, &ChatView::keyCheckFinished, &shown, [&checked] { checked = true; });
        shown.show();
        EXPECT_TRUE(waitUntil([&] { return checked; }, 10000));
        return shown;
    }

    std::unique_ptr<ChatView> page;
};

}  // namespace quorix::test

#pragma once

#include "meetings/meeting_seams.h"

#include <QString>

#include <optional>

namespace quorix {

// Deletes voice snippet files named by stored statements. A stored path must have the form
// "Quorix/VoiceSnippets/<file name>"; it is resolved inside the snippets folder
// (AppPaths::voiceSnippetsDirectory(), or the folder given) and nothing outside that folder is
// ever removed. Refused paths and failed removals are logged, never thrown.
class VoiceSnippetFiles final : public VoiceSnippetRemover {
public:
    // Empty: AppPaths::voiceSnippetsDirectory() at the time of each deletion.
    explicit VoiceSnippetFiles(QString snippetsDirectory = {});
    void deleteSnippet(const QString& snippetPath) override;

    // The file a stored path names inside `snippetsDirectory`, or nothing when the path does not
    // have the stored form or would leave the folder.
    static std::optional<QString> resolve(const QString& snippetPath, const QString& snippetsDirectory);

private:
    QString snippetsDirectory_;
};

}  // namespace quorix

#pragma once

#include <QString>

#include <optional>

namespace quorix {

// Why a key cannot go into an HTTP header: it holds a line break or another control character.
// Blanks are allowed anywhere. Nothing when it is fine. The settings page refuses such a key when
// it is saved; every provider request refuses it before anything is sent.
std::optional<QString> apiKeyProblem(const QString& key);

}  // namespace quorix

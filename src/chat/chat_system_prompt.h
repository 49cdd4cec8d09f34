#pragma once

#include <QString>

namespace quorix {

// The fixed system prompt of every chat request: what the assistant is for, its nine tools, its
// hard rules and its scope.
const QString& chatSystemPrompt();

}  // namespace quorix

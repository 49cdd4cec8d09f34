#pragma once

#include "model/integration_platform.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix {

// One reference to a work tool found in a text. `platform` and `identifier` are its identity.
struct ExtractedReference {
    IntegrationPlatform platform = IntegrationPlatform::slack;
    QString identifier;
    QString displayText;
    std::optional<QString> url;  // web addresses only

    bool operator==(const ExtractedReference&) const = default;
};

// The references in `text`: web addresses of Slack, Notion, Linear, Jira and Confluence pages,
// then Slack channels written with a hash sign, then Linear (2-3 letter) and Jira (4-10 letter)
// issue keys, each group in text order. Duplicates are kept. Matching is case-sensitive. The
// expressions are compiled once; every function here may run on any thread.
std::vector<ExtractedReference> extractReferences(const QString& text);

// The references of all the texts, in order, each platform-and-identifier pair once (the first
// occurrence is kept).
std::vector<ExtractedReference> distinctReferences(const QStringList& texts);

// The address without the punctuation that ends a sentence or closes brackets and quotes.
QString trimTrailingPunctuation(const QString& url);
// The tool an address belongs to, by the domains it mentions anywhere in its text; none for others.
std::optional<IntegrationPlatform> classifyURL(const QString& url);
// True when the name after a hash sign is a number or a colour code (3, 6 or 8 hex digits).
bool isLikelyNotChannel(const QString& name);

}  // namespace quorix

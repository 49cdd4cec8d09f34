/*
 * Builds request addresses from a base per provider. fromSettings() starts from the default hosts
 * and lays the configured values over them without judging them; endpoint() applies the address
 * check each time, before it joins the path, so a base set directly on the struct is checked as
 * well.
 */
#include "intelligence/provider_endpoints.h"

#include "core/app_settings.h"

#include <QHostAddress>

namespace quorix {

namespace {

// A value of nothing but spaces counts as unset. Text that is no usable address still replaces the
// default, so endpoint() then returns none instead of quietly using the real host.
void override(QUrl& target, LlmProvider provider) {
    const QString value =
        AppSettings::read(SettingsKeys::llmBaseURL(llmProviderId(provider))).trimmed();
    if (!value.isEmpty()) {
        target = QUrl(value);
    }
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Only numeric addresses parse here; another host name gives a null address and is refused
    // without a DNS lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

ProviderEndpoints ProviderEndpoints::fromSettings() {
    ProviderEndpoints endpoints;
    override(endpoints.anthropic, LlmProvider::claude);
    override(endpoints.openai, LlmProvider::openai);
    override(endpoints.xai, LlmProvider::grok);
    override(endpoints.gemini, LlmProvider::gemini);
    return endpoints;
}

QUrl ProviderEndpoints::baseFor(LlmProvider provider) const {
    switch (provider) {
    case LlmProvider::claude: return anthropic;
    case LlmProvider::openai: return openai;
    case LlmProvider::grok: return xai;
    case LlmProvider::gemini: return gemini;
    }
    return {};
}

std::optional<QUrl> ProviderEndpoints::endpoint(LlmProvider provider, const QString& path) const {
    const QUrl base = baseFor(provider);
    if (!isAcceptableProviderBase(base)) {
        return std::nullopt;
    }
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    QUrl url = base;
    // Null strings remove the query and fragment entirely, so none from the base ends up in the
    // request address.
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(basePath + path);
    // Catches a joined path that does not start with a slash, which QUrl holds invalid when a host
    // is present.
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool isAcceptableProviderBase(const QUrl& base) {
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && isLoopbackHost(base.host());
}

}  // namespace quorix

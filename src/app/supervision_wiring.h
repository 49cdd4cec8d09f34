#pragma once

namespace quorix {

class PrivacyDashboardSources;

// Binds pipeline health, privacy and the metrics log to capture, speech, the store and logind's
// wake signal. Called once from connectServices().
void connectSupervision();

// What the privacy dashboard reads, kept up to date from the services (created on first use).
PrivacyDashboardSources& privacyDashboardSources();

}  // namespace quorix

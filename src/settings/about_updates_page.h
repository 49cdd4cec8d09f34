#pragma once

#include "core/app_info.h"

#include <QWidget>

#include <functional>

namespace quorix {

class QxButton;
class QxLabel;
class UpdateManager;

// The About and updates settings page: the product's name, "version (build)", the beta note and
// "Check for Updates", which asks the update manager for a check now. It keeps no state.
class AboutUpdatesPage : public QWidget {
    Q_OBJECT

public:
    // `updates` gives the process-wide update manager, creating it on its first use (a press).
    AboutUpdatesPage(AppInfo info, std::function<UpdateManager&()> updates, QWidget* parent = nullptr);

    // "1.4.0 (212)": the short version ("0.0.0" without one), then the build in parentheses; the
    // version alone when the build has no number.
    static QString versionText(const AppInfo& info);

    QxButton* checkButton() const { return checkButton_; }
    QxLabel* versionLabel() const { return versionLabel_; }

    // "Check for Updates": brings the application to the front and checks; the update manager
    // shows the outcome.
    void checkForUpdates();

private:
    std::function<UpdateManager&()> updates_;
    QxButton* checkButton_;
    QxLabel* versionLabel_ = nullptr;
};

}  // namespace quorix

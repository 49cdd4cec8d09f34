/*
 * Keeps one process-wide table from page to builder, which registration fills and lookup copies
 * from.
 */
#include "settings/settings_pages.h"

#include <QHash>

namespace quorix {
namespace {

QHash<AppTab, SettingsPageBuilder>& builders() {
    // Created on first use, so registration doesn't depend on static initialization order.
    static QHash<AppTab, SettingsPageBuilder> table;
    return table;
}

}  // namespace

void registerSettingsPage(AppTab page, SettingsPageBuilder builder) { builders().insert(page, std::move(builder)); }

SettingsPageBuilder settingsPageBuilder(AppTab page) { return builders().value(page); }

}  // namespace quorix

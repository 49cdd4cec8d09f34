#pragma once

#include "shell/app_tab.h"

#include <functional>

class QWidget;

namespace quorix {

class SettingsView;

// Builds one settings page's content from its view: the page's views, top to bottom. The frame puts
// what it returns into the scrolling page column; the view owns it.
using SettingsPageBuilder = std::function<QWidget*(SettingsView& view)>;

// Which builder draws each settings page. The application registers every page once at start-up
// (src/app/page_registrations.cpp), before a settings view is shown; a later registration for the
// same page replaces the earlier one. A page without a builder shows an empty column.
void registerSettingsPage(AppTab page, SettingsPageBuilder builder);
// The builder registered for the page, or an empty function.
SettingsPageBuilder settingsPageBuilder(AppTab page);

}  // namespace quorix

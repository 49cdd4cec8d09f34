#pragma once

namespace quorix {

// Registers every page and the lock screen this build has with the page registry, once, before
// the main window first shows. Each page's factory builds it on the services when it is shown.
void registerPages();

}  // namespace quorix

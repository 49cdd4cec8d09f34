/*
 * Keeps one process-wide table of page factories keyed by tab, plus one lock screen factory, and
 * runs the matching one each time a page or lock screen is asked for.
 */
#include "shell/page_registry.h"

namespace quorix {

PageRegistry& PageRegistry::shared() {
    static PageRegistry registry;
    return registry;
}

void PageRegistry::registerPage(AppTab tab, PageFactory factory) {
    pages_.insert(tab, std::move(factory));
}

void PageRegistry::registerLockScreen(LockScreenFactory factory) {
    lockScreen_ = std::move(factory);
}

QWidget* PageRegistry::createPage(const PageContext& context) const {
    const auto found = pages_.constFind(context.tab);
    // A tab registered with an empty function counts as missing, since calling an empty
    // std::function throws.
    if (found == pages_.constEnd() || !*found) {
        return nullptr;
    }
    return (*found)(context);
}

QWidget* PageRegistry::createLockScreen() const {
    return lockScreen_ ? lockScreen_() : nullptr;
}

}  // namespace quorix

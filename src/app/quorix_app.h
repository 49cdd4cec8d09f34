#pragma once

#include "app/service_bindings.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace quorix {

class AppDelegate;
class ModelContainer;
class ModelContext;

// The application object. Created once on the main thread (after the QApplication, before its
// event loop): it makes the standard streams unbuffered, starts crash reporting, tags reports with
// the summary provider, opens the one object store (in memory under a test harness) around the
// one-time voice-profile migration, publishes the store in two process-wide slots and creates the
// application delegate. A store that cannot be opened stops the program.
class QuorixApp {
public:
    explicit QuorixApp(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                       ServiceBindings bindings = liveServiceBindings());
    ~QuorixApp();
    QuorixApp(const QuorixApp&) = delete;
    QuorixApp& operator=(const QuorixApp&) = delete;

    AppDelegate& appDelegate() const { return *appDelegate_; }
    std::shared_ptr<ModelContainer> modelContainer() const { return modelContainer_; }

    // The store's container and its main context (main thread only); empty until the first
    // QuorixApp has opened the store.
    static std::shared_ptr<ModelContainer> sharedModelContainer();
    static std::shared_ptr<ModelContext> sharedModelContext();

    // Where the store file lives: "Quorix.store" in the user's data folder.
    static QString storeLocation();

private:
    std::unique_ptr<AppDelegate> appDelegate_;
    std::shared_ptr<ModelContainer> modelContainer_;
};

}  // namespace quorix

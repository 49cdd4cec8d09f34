#pragma once

#include "app/service_bindings.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace quorix {

class AppDelegate;
class ModelContainer;
class ModelContext;

// The application object. Created once on the main thread (after the QApplication, before its
// event loop): it makes every file and folder the process creates private (umask 077), makes the
// standard streams unbuffered, starts crash reporting, tags reports with the summary provider,
// opens the one object store (in memory under a test harness) around the one-time voice-profile
// migration, publishes the store in two process-wide slots and creates the application delegate.
// An unreadable store is set aside and a new one made (storeNotice() says where the old one is);
// without a store (an unwritable data folder) startFailure() says why and main quits.
class QuorixApp {
public:
    explicit QuorixApp(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                       ServiceBindings bindings = liveServiceBindings());
    ~QuorixApp();
    QuorixApp(const QuorixApp&) = delete;
    QuorixApp& operator=(const QuorixApp&) = delete;

    AppDelegate& appDelegate() const { return *appDelegate_; }
    std::shared_ptr<ModelContainer> modelContainer() const { return modelContainer_; }
    // Why the application cannot run (no store), in the words of the dialog before quitting.
    const std::optional<QString>& startFailure() const { return startFailure_; }
    // What the user is told after an unreadable store was set aside (also shown in a dialog when
    // the process has a GUI).
    const std::optional<QString>& storeNotice() const { return storeNotice_; }

    // The store's container and its main context (main thread only); empty until the first
    // QuorixApp has opened the store.
    static std::shared_ptr<ModelContainer> sharedModelContainer();
    static std::shared_ptr<ModelContext> sharedModelContext();
    // The main-thread context transcription saves statements through: its own connection, which
    // never waits for the store's lock (a failed save keeps its rows for transcription's retry).
    static std::shared_ptr<ModelContext> sharedStatementContext();

    // Where the store file lives: "Quorix.store" in the user's data folder.
    static QString storeLocation();

private:
    std::unique_ptr<AppDelegate> appDelegate_;
    std::shared_ptr<ModelContainer> modelContainer_;
    std::optional<QString> startFailure_;
    std::optional<QString> storeNotice_;
};

}  // namespace quorix

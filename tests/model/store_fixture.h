#pragma once

#include "model/model_container.h"
#include "model/model_context.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix::test {

// One QCoreApplication for the whole test program (did-save is delivered through its loop).
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "model_store_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// A real store file in a private temporary folder, its main context, and helpers for a second
// context that sees only what was saved.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(folder.isValid());
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value()) << opened.error().description().toStdString();
        container = *opened;
        context = container->mainContext();
    }

    QString storePath() const { return QDir(folder.path()).filePath("Quorix.store"); }

    std::shared_ptr<ModelContext> freshContext() {
        auto made = container->makeContext();
        EXPECT_TRUE(made.has_value());
        return made ? *made : nullptr;
    }

    template <class M>
    std::vector<std::shared_ptr<M>> all(const std::shared_ptr<ModelContext>& in) {
        auto rows = in->fetch<M>();
        EXPECT_TRUE(rows.has_value());
        return rows ? *rows : std::vector<std::shared_ptr<M>>{};
    }

    // The saved state of `object`, read through a new context (kept alive by the fixture:
    // objects reach their relationships only while their context exists).
    template <class M>
    std::shared_ptr<M> reread(const std::shared_ptr<M>& object) {
        otherContexts.push_back(freshContext());
        return otherContexts.back()->template model<M>(object->id());
    }

    void save(const std::shared_ptr<ModelContext>& in) {
        auto saved = in->save();
        ASSERT_TRUE(saved.has_value()) << saved.error().description().toStdString();
    }

    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<ModelContext> context;
    std::vector<std::shared_ptr<ModelContext>> otherContexts;
};

inline QDateTime at(int minutes) {
    return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC).addSecs(minutes * 60);
}

}  // namespace quorix::test

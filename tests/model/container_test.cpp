/*
 * Opens stores through ModelContainer::open in memory, at a given path and at the default
 * location, and checks what the container then holds. An open gives back either a container or a
 * StoreError, and rows are written and counted through contexts taken from that container. The
 * file test is a chain: one container writes a row, a second reads it back, and a third open is
 * refused once the recorded schema version has been altered.
 */
#include "model/meeting.h"
#include "model/schema.h"
#include "store_fixture.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace quorix {
namespace {

using test::at;

TEST(Container, InMemoryStoreIsSharedByItsContextsAndWritesNoFile) {
    test::application();
    auto container = ModelContainer::open({.inMemoryOnly = true});
    ASSERT_TRUE(container.has_value()) << container.error().description().toStdString();
    EXPECT_TRUE((*container)->storePath().isEmpty());
    auto main = (*container)->mainContext();
    main->insert(Meeting::create("m", at(0), MeetingType::conversation));
    ASSERT_TRUE(main->save().has_value());
    auto background = (*container)->makeContext();
    ASSERT_TRUE(background.has_value());
    EXPECT_EQ(*(*background)->fetchCount<Meeting>(), 1);

    // A second in-memory container is a different store.
    auto other = ModelContainer::open({.inMemoryOnly = true});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*(*other)->mainContext()->fetchCount<Meeting>(), 0);
}

TEST(Container, ReopeningAFileKeepsItsDataAndRefusesAnotherSchemaVersion) {
    test::application();
    QTemporaryDir folder;
    // The folder "nested" does not exist yet, so opening the store has to create it as well as the
    // file.
    const QString path = QDir(folder.path()).filePath("nested/Quorix.store");
    {
        auto container = ModelContainer::open({.storePath = path});
        ASSERT_TRUE(container.has_value()) << container.error().description().toStdString();
        EXPECT_EQ((*container)->storePath(), path);
        (*container)->mainContext()->insert(Meeting::create("kept", at(0), MeetingType::conversation));
        ASSERT_TRUE((*container)->mainContext()->save().has_value());
    }
    {
        auto container = ModelContainer::open({.storePath = path});
        ASSERT_TRUE(container.has_value());
        EXPECT_EQ(*(*container)->mainContext()->fetchCount<Meeting>(), 1);
    }
    // Both containers are out of scope by now. Plain SQLite changes the version row, so that the
    // next open meets a file marked 2.0.0.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE quorix_metadata SET value = '2.0.0' WHERE key = 'schemaVersion'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    auto refused = ModelContainer::open({.storePath = path});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, StoreError::Code::schemaMismatch);
}

TEST(Container, DefaultLocationIsAPrivateFolderUnderTheDataDirectory) {
    test::application();
    QTemporaryDir folder;
    qputenv("QUORIX_DATA_DIR", QDir(folder.path()).filePath("data").toUtf8());
    auto container = ModelContainer::open({});
    // Cleared before the first assertion: a failed ASSERT returns at once and would leave the
    // variable set for later tests in this process.
    qunsetenv("QUORIX_DATA_DIR");
    ASSERT_TRUE(container.has_value()) << container.error().description().toStdString();
    const QFileInfo store((*container)->storePath());
    EXPECT_EQ(store.fileName(), "Quorix.store");
    EXPECT_EQ(store.absolutePath(), QDir(folder.path()).filePath("data"));
    // In Qt's permission flags 0x0077 covers the group and other bits, so zero means that just the
    // owner has access.
    EXPECT_EQ(QFileInfo(store.absolutePath()).permissions() & 0x0077, 0);
    EXPECT_EQ(Schema::entities().size(), 9u);
    EXPECT_STREQ(Schema::entities().front()->name, "Transcript");
    EXPECT_STREQ(Schema::entities().back()->name, "ChatMessage");
}

}  // namespace
}  // namespace quorix

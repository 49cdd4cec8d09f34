// Saves light and dark captures of the People page and of the "Who Was Speaking?" window under
// the build folder (tests/people/captures/), drawn on the test X server, for people to look at.
#include "model/action_item.h"
#include "people/speaker_confirmation_view.h"
#include "people_page_fixture.h"
#include "support/screenshot_capture.h"
#include "support/test_display.h"

#include <QApplication>

namespace quorix::test {
namespace {

class PeopleScreenshot : public PeoplePageTest {
protected:
    static void capture(QWidget& widget, const QString& name) {
        // The chosen point lies 40 pixels in from the right and bottom edges, so an image of 960
        // by 720 gives (920, 680).
        captureLightAndDark(widget, QStringLiteral(QUORIX_PEOPLE_CAPTURE_DIR), name,
                            [](const QImage& image) { return QPoint(image.width() - 40, image.height() - 40); });
    }
};

TEST_F(PeopleScreenshot, PeoplePage) {
    contactsFolder = QStringLiteral(QUORIX_CONTACTS_FIXTURE_DIR);
    // Consent is given before the page opens, so contacts can be read from its first load.
    allowContactsNow();
    auto me = person("Zoë Quinn", 0, true);
    auto ada = addSpeaker("Ada Lovelace", {0.9f, 0.8f, 0.85f}, 1);
    person("Speaker 2", 30);
    person("Grace Hopper", 90);
    auto meeting = addMeeting(QStringLiteral("Planning"));
    for (int i = 0; i < 3; ++i) {
        auto statement = addStatement(meeting, "Speaker 1", std::nullopt);
        statement->setText(QStringLiteral("We should ship the engine notes by Friday, part %1.").arg(i + 1));
        statement->setSpeaker(ada);
    }
    context->insert(ActionItem::create(QStringLiteral("Send the engine notes"), std::nullopt, ada, nullptr));
    SpeakerLibraryView& people = openPage();
    // The link to a contact appears some time after the page opens. Without this wait the capture
    // could be taken before Ada has one.
    test::waitUntil([&] { return ada->contactIdentifier().has_value(); });
    people.selectSpeaker(ada->id());
    people.resize(960, 720);
    Q_UNUSED(me);
    capture(people, QStringLiteral("people"));
}

TEST_F(PeopleScreenshot, ConfirmationWindow) {
    addSpeaker("Ada", {0.9f, 0.9f}, 1);
    addSpeaker("Bea", {0.85f}, 3);
    auto meeting = Meeting::create(QStringLiteral("Planning"), baseTime(), MeetingType::conversation, std::nullopt,
                                   std::nullopt, {"Carol Díaz", "Dev Patel"});
    context->insert(meeting);
    // The first statement carries voice data and the second has none, so the window is built over
    // both kinds.
    auto statement = addStatement(meeting, "Speaker 1", test::blob(test::query()));
    statement->setText(QStringLiteral("I think the numbers for March look better than we expected."));
    addStatement(meeting, "Speaker 2", std::nullopt);
    save();
    // The speakers are saved first, then the library is obtained and its queued work let run
    // before the view receives it.
    library();
    settle();
    SpeakerConfirmationView flow(meeting, [] {}, library());
    flow.setWindowTitle(QStringLiteral("Who Was Speaking?"));
    flow.resize(560, 640);
    flow.show();
    capture(flow, QStringLiteral("confirmation"));
}

}  // namespace
}  // namespace quorix::test

int main(int argc, char** argv) {
    // The display has to be chosen before QApplication is constructed, because the constructor
    // connects to it. QApplication and GoogleTest each take their own options out of the
    // arguments.
    quorix::test::useTestDisplay();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

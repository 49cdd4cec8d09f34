// The "Who Was Speaking?" window scrolls only when what it shows does not fit.
#include "people/speaker_confirmation_view.h"

#include "speakers/speaker_store_fixture.h"
#include "support/event_loop.h"

#include <QScrollArea>
#include <QScrollBar>

namespace quorix {
namespace {

constexpr int kWindowWidth = 460;
constexpr int kWindowHeight = 400;

class SpeakerConfirmationScroll : public test::SpeakerStoreTest, public ::testing::WithParamInterface<int> {
protected:
    // The view over one statement of a meeting with `attendees` calendar names, shown at the
    // window's width.
    SpeakerConfirmationView& open(int attendees) {
        QStringList names;
        for (int i = 0; i < attendees; ++i) names << QStringLiteral("Attendee %1").arg(i + 1);
        auto meeting = Meeting::create(QStringLiteral("Planning"), test::baseTime(), MeetingType::conversation,
                                       std::nullopt, std::nullopt, names);
        context->insert(meeting);
        addStatement(meeting, QStringLiteral("Speaker 1"), std::nullopt)->setText(QStringLiteral("Shall we start?"));
        save();
        library();
        view = std::make_unique<SpeakerConfirmationView>(meeting, [] {}, library());
        view->resize(kWindowWidth, kWindowHeight);
        view->show();
        EXPECT_TRUE(test::waitUntil([&] { return view->attendeeNames().size() == attendees; }));
        layOut();
        return *view;
    }

    static void layOut() {
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
    }

    QScrollArea* area() const { return view->findChild<QScrollArea*>(); }

    // The height the content asks for at the viewport's width when no scroll bar stands beside it.
    int contentHeight() const {
        QWidget* content = area()->widget();
        const int width = view->width() - 2 * area()->frameWidth();
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->minimumSizeHint().height();
    }

    void resizeTo(int height) {
        view->resize(kWindowWidth, height);
        layOut();
    }

    std::unique_ptr<SpeakerConfirmationView> view;
};

// At the window's own size, exactly as tall as the content, and one pixel less.
TEST_P(SpeakerConfirmationScroll, AScrollBarOnlyWhenTheContentDoesNotFit) {
    open(GetParam());
    const int needed = contentHeight() + 2 * area()->frameWidth();
    EXPECT_EQ(area()->verticalScrollBar()->isVisible(), needed > kWindowHeight) << "at the window's size";
    resizeTo(needed);
    EXPECT_FALSE(area()->verticalScrollBar()->isVisible()) << "everything fits";
    EXPECT_EQ(area()->verticalScrollBar()->maximum(), 0);
    resizeTo(needed - 1);
    EXPECT_TRUE(area()->verticalScrollBar()->isVisible()) << "one pixel short";
}

INSTANTIATE_TEST_SUITE_P(AttendeeRows, SpeakerConfirmationScroll, ::testing::Values(0, 1, 3));

}  // namespace
}  // namespace quorix

// Light and dark captures of the Meetings page with a meeting open and of the tag sheet, saved
// under the build folder (tests/review/captures/) for people to look at.
#include "review_fixture.h"

#include "model/meeting_summary.h"
#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "review/speaker_tag_sheet.h"
#include "shell/qx_theme.h"

#include <QApplication>

namespace quorix {
namespace {

class ReviewScreenshot : public test::ReviewFixture {};

// Writes three images for each appearance. The only drawing check is that the two page backgrounds
// differ; how the rest looks is left to the viewer.
TEST_F(ReviewScreenshot, MeetingsPageDetailAndTagSheetInBothAppearances) {
    auto weekly = meeting("Weekly planning", 0, 45 * 60, {"Ana Lima", "Ben Okafor"});
    context->insert(MeetingSummary::create(QStringLiteral("We agreed to ship the importer first and to hire a designer."),
                                           {"Ship the importer first"}, {"Hiring"}, QStringLiteral("claude"),
                                           QStringLiteral("m"), weekly));
    meeting("Customer call", 3600, 5400);
    auto open = meeting("Design review", 7000, 7600, {"Cleo"});
    statement(open, QStringLiteral("Shall we start with the onboarding screens?"), 7001, 7004);
    statement(open, QStringLiteral("Yes, the first one still feels crowded."), 7005, 7009, AudioSource::systemAudio);
    // Two people in the voice library: the tag sheet's list shows both names whole.
    for (const QString& name : {QStringLiteral("Ana Lima"), QStringLiteral("Ben Okafor")}) {
        context->insert(Speaker::create(name, false));
    }
    // Stores the summary and the two people, which were only inserted so far. The meeting and
    // statement helpers save by themselves.
    ASSERT_TRUE(context->save().has_value());
    const QString folder = QStringLiteral(QUORIX_REVIEW_CAPTURE_DIR);
    QDir().mkpath(folder);

    QColor corners[2];
    int index = 0;
    for (const QxAppearance appearance : {QxAppearance::light, QxAppearance::dark}) {
        const QString name = appearance == QxAppearance::light ? QStringLiteral("light") : QStringLiteral("dark");
        // The theme override and the application palette are set together, before any page exists,
        // so that widgets painting from either one match and nothing is first built in the
        // previous appearance.
        QxTheme::shared()->setAppearanceOverride(appearance);
        QApplication::setPalette(QxTheme::palette(appearance));
        MeetingHistoryView page(review);
        page.select(open);
        page.resize(1200, 760);
        page.show();
        test::settle();
        const QImage list = page.grab().toImage();
        ASSERT_TRUE(list.save(folder + QStringLiteral("/meetings_%1.png").arg(name)));
        // Samples a point just inside the bottom right corner. For a grab of 1200 by 760 pixels
        // that is (1196, 756).
        corners[index++] = list.pixelColor(list.width() - 4, list.height() - 4);

        // The detail page shows the weekly meeting because that is the one with a summary.
        MeetingSummaryView summary(weekly, review);
        summary.resize(900, 760);
        summary.show();
        test::settle();
        ASSERT_TRUE(summary.grab().toImage().save(folder + QStringLiteral("/detail_%1.png").arg(name)));

        // The weekly meeting has no statements here, so the sheet is opened for one that belongs
        // to the design review.
        summary.beginTagging(open->transcripts().front());
        ASSERT_NE(summary.tagSheet(), nullptr);
        test::settle();
        ASSERT_TRUE(summary.tagSheet()->grab().toImage().save(folder + QStringLiteral("/tag_sheet_%1.png").arg(name)));
    }
    // The theme object is shared by the process, so the override is dropped before other tests
    // run.
    QxTheme::shared()->setAppearanceOverride(std::nullopt);
    EXPECT_NE(corners[0], corners[1]) << "each appearance draws its own background";
}

}  // namespace
}  // namespace quorix

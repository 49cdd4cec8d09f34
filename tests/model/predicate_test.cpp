/*
 * Checks what predicates match, both when the store evaluates them over saved rows and when they
 * are counted against unsaved objects, and then checks the text folding used for searching. The
 * fixture saves five statements picked so that accents, wildcard characters, quotes, empty text
 * and absent values each set some row apart. Most predicates run through one table of cases, each
 * comparing the start of the matching texts with an expected list.
 */
#include "model/contradiction.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/text_folding.h"
#include "model/transcript.h"
#include "store_fixture.h"

namespace quorix {
namespace {

using test::at;
using TF = Transcript::Fields;

// Five statements: two in the meeting "Standup", one in "Review", two in none.
class PredicateTest : public test::StoreTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the inserts below use its context.
        test::StoreTest::SetUp();
        standup = Meeting::create("Standup", at(0), MeetingType::conversation);
        review = Meeting::create("Review", at(60), MeetingType::inPersonMeeting);
        context->insert(standup);
        context->insert(review);
        add("Éclair for everyone", 0, standup, std::nullopt);
        add("the STRASSE and the Straße", 5, standup, "snippets/a.caf");
        // The snippet path here is empty text, while the first and fourth statements have none at
        // all, so the cases can tell the two apart.
        add("Robert'); DROP TABLE \"Transcript\";--", 61, review, "");
        add("100% sure_thing", 120, nullptr, std::nullopt);
        add("plain words", 180, nullptr, "snippets/b.caf");
        save(context);
    }

    void add(const QString& text, int minute, const std::shared_ptr<Meeting>& meeting,
             const std::optional<QString>& snippet) {
        auto t = Transcript::create(text, at(minute), at(minute + 1), AudioSource::microphone);
        t->setMeeting(meeting);
        t->setSnippetPath(snippet);
        context->insert(t);
    }

    // Reads through a fresh context, which has no pending objects, so the saved rows are what is
    // matched. Rows are sorted by start time and cut to five characters, so expected lists follow
    // the order above, and "100% " keeps its trailing space.
    QStringList texts(const Predicate<Transcript>& predicate) {
        auto rows = freshContext()->fetch<Transcript>(
            FetchDescriptor<Transcript>(predicate, {TF::startTime.ascending()}));
        EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().description().toStdString());
        QStringList out;
        if (rows) {
            for (const auto& t : *rows) out << t->text().left(5);
        }
        return out;
    }

    std::shared_ptr<Meeting> standup;
    std::shared_ptr<Meeting> review;
};

TEST_F(PredicateTest, FormsEvaluatedByTheStore) {
    struct Case {
        const char* name;
        Predicate<Transcript> predicate;
        QStringList expected;
    };
    const QString injection = "Robert'); DROP TABLE \"Transcript\";--";
    // Some expectations, traced. Were "%" a wildcard it would match all five rows, and "e_t" would
    // also match the "ert" in "Robert". The half-open range takes minutes 5 and 61 and leaves out
    // 120. In plain SQL a comparison with NULL is neither true nor false, so its negation would
    // drop rows without a meeting; these predicates keep them, which is why "100% " and "plain"
    // appear under both negated meeting cases.
    const std::vector<Case> cases = {
        {"contains ignores diacritics", TF::text.contains("ecl"), {"Éclai"}},
        {"contains ignores case and diacritics", TF::text.contains("ECLAIR"), {"Éclai"}},
        {"needle with diacritics finds plain text", TF::text.contains("pláin"), {"plain"}},
        {"sharp s folds to ss", TF::text.contains("strasse"), {"the S"}},
        {"percent is no wildcard", TF::text.contains("%"), {"100% "}},
        {"underscore is no wildcard", TF::text.contains("e_t"), {"100% "}},
        {"empty needle matches nothing", TF::text.contains(""), {}},
        {"injection text is just a value", TF::text == injection, {"Rober"}},
        {"injection text as a needle", TF::text.contains("DROP TABLE \"Transcript\""), {"Rober"}},
        {"inequality", TF::text != "plain words", {"Éclai", "the S", "Rober", "100% "}},
        {"date range is half-open", TF::startTime >= at(5) && TF::startTime < at(120), {"the S", "Rober"}},
        {"absent optional", TF::snippetPath.isAbsent(), {"Éclai", "100% "}},
        {"empty text is not absent", TF::snippetPath == "", {"Rober"}},
        {"absent to-one", TF::meeting.isAbsent(), {"100% ", "plain"}},
        {"to-one equals an object", TF::meeting == standup, {"Éclai", "the S"}},
        {"to-one equals nothing", TF::meeting == std::shared_ptr<Meeting>(), {"100% ", "plain"}},
        {"id through the to-one", TF::meeting.id() == review->id(), {"Rober"}},
        {"id through the to-one in a list", TF::meeting.id().in({review->id(), standup->id()}),
         {"Éclai", "the S", "Rober"}},
        {"value through the to-one", TF::meeting.matches(Meeting::Fields::title.contains("stand")),
         {"Éclai", "the S"}},
        {"membership in an empty list", TF::text.in({}), {}},
        {"membership", TF::text.in({"plain words", "nothing"}), {"plain"}},
        {"negation keeps rows whose value is absent", !(TF::meeting == standup), {"Rober", "100% ", "plain"}},
        {"negated ordering of an absent value", !(TF::startTime > at(60)), {"Éclai", "the S"}},
        {"negation through the to-one keeps rows that refer to nothing",
         !TF::meeting.matches(Meeting::Fields::title.contains("stand")), {"Rober", "100% ", "plain"}},
        {"disjunction and conjunction", (TF::meeting == review || TF::meeting.isAbsent()) && !TF::text.contains("plain"),
         {"Rober", "100% "}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts(c.predicate), c.expected) << c.name;
    }
    EXPECT_EQ(*context->fetchCount<Transcript>(), 5) << "the table is still there";
}

TEST_F(PredicateTest, CountUsesThePredicate) {
    FetchDescriptor<Contradiction> unresolved(Contradiction::Fields::isResolved == false);
    auto c = Contradiction::create("said", "written", IntegrationPlatform::linear, std::nullopt);
    context->insert(c);
    EXPECT_EQ(*context->fetchCount(unresolved), 1);
    // The object is not saved in this test, so each count has to judge its current values in
    // memory: 1 while unresolved, 0 once resolved.
    c->setIsResolved(true);
    EXPECT_EQ(*context->fetchCount(unresolved), 0);
    // The contradiction refers to no meeting yet, and an absent reference does not equal
    // `standup`. Setting it takes the count from 0 to 1.
    EXPECT_EQ(*context->fetchCount(FetchDescriptor<Contradiction>(Contradiction::Fields::spokenMeeting == standup)), 0);
    c->setSpokenMeeting(standup);
    EXPECT_EQ(*context->fetchCount(FetchDescriptor<Contradiction>(Contradiction::Fields::spokenMeeting == standup)), 1);
}

TEST_F(PredicateTest, LinksBySourceIdentifierList) {
    // The third link gets a random source id that is not in the list below, so three go in and two
    // come back.
    for (const auto& source : {standup->id(), review->id(), QUuid::createUuid()}) {
        context->insert(ExternalLink::create("meeting", source, IntegrationPlatform::notion, "x", std::nullopt, "t"));
    }
    auto rows = context->fetch(FetchDescriptor<ExternalLink>(
        ExternalLink::Fields::sourceID.in({standup->id(), review->id()})));
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), 2u);
}

TEST(TextFolding, FoldsCaseAndDiacritics) {
    struct Case {
        const char* input;
        const char* folded;
    };
    // Folding can lengthen text: "Straße" has six letters and "strasse" seven, so positions in
    // folded text need not fit the original. Marks are dropped from Greek letters as well as Latin
    // ones, and empty text stays empty.
    const Case cases[] = {
        {"ABC def", "abc def"},
        {"Éclair", "eclair"},
        {"Straße", "strasse"},
        {"Crème Brûlée", "creme brulee"},
        {"ÅNGSTRÖM", "angstrom"},
        {"naïve café", "naive cafe"},
        {"Ελληνικά", "ελληνικα"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldForSearch(c.input), c.folded) << c.input;
    }
    // The text is passed as it stands, but the needle has to be folded by the caller beforehand.
    EXPECT_TRUE(containsFolded("Some ÉCLAIRS", foldForSearch("eclair")));
    // Were "æ" reduced to a bare "a" or "e", it would be found here.
    EXPECT_FALSE(containsFolded("eclair", foldForSearch("æ")));
    // Hangul syllables are letters, not letters with marks: a syllable does not contain another.
    EXPECT_FALSE(containsFolded("한국어", foldForSearch("하")));
    // Whole syllables do match, even from the middle of a word: 국어 is the second and third
    // syllable of 한국어. Decomposed into its parts, 한 would begin with 하, and the check above would
    // find a match.
    EXPECT_TRUE(containsFolded("한국어 회의", foldForSearch("국어")));
}

}  // namespace
}  // namespace quorix

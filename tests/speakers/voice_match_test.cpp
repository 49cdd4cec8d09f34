/*
 * Pins down how decideVoice turns a library of speakers and one query embedding into a match, a
 * question to the user or nothing. Libraries are built from chosen cosines to the query, so each
 * expected score is known in advance. A table covers the thresholds and the rules for the user's
 * own voice on system audio; separate tests cover the decision flags, ties, unusable queries, the
 * log line and the statement duration.
 */
#include "speakers/voice_match.h"

#include "core/app_log.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "voice_test_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorix {
namespace {

using test::speakerWithSamples;

struct LibrarySpeaker {
    QString name;
    std::vector<float> cosines;  // of each sample with the query
    bool isCurrentUser = false;
};

// A row left at its defaults expects no match, no question and no candidate; empty strings stand
// for null speakers, as nameOf() returns them.
struct DecideCase {
    const char* name;
    std::vector<LibrarySpeaker> library;
    QString source = QStringLiteral("microphone");
    double duration = 2.0;
    QString matched;               // empty: none
    QStringList questions;         // best first
    int qualifiers = 0;
    QString best;                  // empty: no eligible candidate
};

std::vector<std::shared_ptr<Speaker>> build(const std::vector<LibrarySpeaker>& library) {
    std::vector<std::shared_ptr<Speaker>> speakers;
    int axis = 1;
    for (const auto& s : library) {
        speakers.push_back(speakerWithSamples(s.name, s.cosines, axis, s.isCurrentUser));
        // Moves past the axes used so far: if A has two samples from axis 1, B starts at 3.
        axis += static_cast<int>(s.cosines.size());
    }
    return speakers;
}

QString nameOf(const std::shared_ptr<Speaker>& speaker) { return speaker ? speaker->name() : QString(); }

// The largest and smallest floats below 1 whose difference from `best` falls just under / at 0.1.
float runnerJustUnder(float best) {
    // 0.1f is not exact and the subtraction rounds, so this guess can fall on either side of the
    // border. The loop moves up one float at a time until the difference is really below 0.1f.
    float runner = best - 0.1f;
    while (best - runner >= 0.1f) runner = std::nextafter(runner, 1.0f);
    return runner;
}
float runnerAtLeast(float best) {
    // The mirror case: it moves down until the lead counts as 0.1, which is already enough for a
    // match.
    float runner = best - 0.1f;
    while (best - runner < 0.1f) runner = std::nextafter(runner, 0.0f);
    return runner;
}

// Taken together, the rows say that a speaker qualifies with at least two samples, support above
// 0.7 and 2.0 s or more of speech. A match needs a single qualifier that leads by at least 0.1.
// Failing that, the best is asked about if above 0.6, and the runner-up too if it is also above
// 0.6 and less than 0.1 behind.
TEST(VoiceDecision, BordersOfTheThresholds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One float step above the limit, so that a strict comparison is told apart from one that
    // includes the limit itself.
    const float above07 = std::nextafter(0.7f, 1.0f);
    const float above06 = std::nextafter(0.6f, 1.0f);
    // On system audio the user is neither matched, asked about nor counted as a qualifier, but the
    // user's score still matters. With A at 0.9 and the user at 0.85 the gap is 0.05, so A, the
    // only qualifier, is asked about instead of matched. With the user at 0.95 and A at 0.8, the
    // user ranks first and blocks the match as well.
    const std::vector<DecideCase> cases = {
        {"one speaker, two samples at 0.8, 2.0 s: matched (no second, infinite margin)",
         {{"A", {0.8f, 0.8f}}}, "microphone", 2.0, "A", {}, 1, "A"},
        {"the same at 1.99 s: no qualifier, A is asked about",
         {{"A", {0.8f, 0.8f}}}, "microphone", 1.99, "", {"A"}, 0, "A"},
        {"a duration that is not a number", {{"A", {0.8f, 0.8f}}}, "microphone", nan, "", {"A"}, 0, "A"},
        {"support exactly 0.7 does not qualify", {{"A", {0.7f, 0.7f}}}, "microphone", 2.0, "", {"A"}, 0, "A"},
        {"just above 0.7 qualifies", {{"A", {above07, above07}}}, "microphone", 2.0, "A", {}, 1, "A"},
        {"exactly 0.6 is not asked about", {{"A", {0.6f, 0.6f}}}, "microphone", 2.0, "", {}, 0, "A"},
        {"just above 0.6 is asked about", {{"A", {above06, above06}}}, "microphone", 2.0, "", {"A"}, 0, "A"},
        {"a single sample never qualifies", {{"A", {0.99f}}}, "microphone", 30.0, "", {"A"}, 0, "A"},
        {"two qualifiers less than 0.1 apart: both asked",
         {{"A", {0.9f, 0.9f}}, {"B", {0.85f, 0.85f}}}, "microphone", 2.0, "", {"A", "B"}, 2, "A"},
        {"two qualifiers 0.15 apart: only the first asked",
         {{"B", {0.75f, 0.75f}}, {"A", {0.9f, 0.9f}}}, "microphone", 2.0, "", {"A"}, 2, "A"},
        {"one qualifier leading by just under 0.1: no match; the runner-up is asked too",
         {{"A", {0.9f, 0.9f}}, {"B", {runnerJustUnder(0.9f)}}}, "microphone", 2.0, "", {"A", "B"}, 1, "A"},
        {"one qualifier leading by 0.1: matched",
         {{"A", {0.9f, 0.9f}}, {"B", {runnerAtLeast(0.9f)}}}, "microphone", 2.0, "A", {}, 1, "A"},
        {"best 0.65, runner-up 0.59: nobody asked",
         {{"A", {0.65f, 0.65f}}, {"B", {0.59f, 0.59f}}}, "microphone", 2.0, "", {}, 0, "A"},
        {"best 0.75, runner-up 0.5: a clear lead asks the best alone",
         {{"A", {0.75f, 0.75f}}, {"B", {0.5f, 0.5f}}}, "microphone", 1.0, "", {"A"}, 0, "A"},
        {"system audio, the user ranked first: never chosen, no match, the best still asked",
         {{"Me", {0.95f, 0.95f}, true}, {"A", {0.8f, 0.8f}}}, "systemAudio", 2.0, "", {"A"}, 1, "A"},
        {"system audio, the user second within 0.1: vetoed",
         {{"A", {0.9f, 0.9f}}, {"Me", {0.85f}, true}}, "systemAudio", 2.0, "", {"A"}, 1, "A"},
        {"the user on the microphone is an ordinary candidate",
         {{"Me", {0.9f, 0.9f}, true}, {"A", {0.5f, 0.5f}}}, "microphone", 2.0, "Me", {}, 1, "Me"},
        {"the same voice on system audio: the user is not matched or asked",
         {{"Me", {0.9f, 0.9f}, true}, {"A", {0.5f, 0.5f}}}, "systemAudio", 2.0, "", {}, 0, "A"},
        {"system audio where the only scored speaker is the user", {{"Me", {0.9f, 0.9f}, true}}, "systemAudio",
         2.0, "", {}, 0, ""},
        {"an empty library", {}, "microphone", 2.0, "", {}, 0, ""},
        {"a speaker without usable samples is no candidate", {{"A", {}}, {"B", {0.8f, 0.8f}}}, "microphone", 2.0,
         "B", {}, 1, "B"},
        {"any other source has no owner rules", {{"Me", {0.9f, 0.9f}, true}}, "bluetooth", 2.0, "Me", {}, 1, "Me"},
    };
    for (const auto& c : cases) {
        const auto library = build(c.library);
        const auto decision = decideVoice(library, test::query(), c.source, c.duration);
        const SpeakerMatchResult& r = decision.result;
        EXPECT_EQ(nameOf(r.matched), c.matched) << c.name;
        QStringList asked;
        for (const auto& s : r.questionCandidates) asked.append(s->name());
        EXPECT_EQ(asked, c.questions) << c.name;
        // A suggestion exists only when exactly one speaker is asked about; with two questions it
        // stays empty.
        EXPECT_EQ(nameOf(r.suggested), c.questions.size() == 1 ? c.questions[0] : QString()) << c.name;
        EXPECT_EQ(r.qualifierCount, c.qualifiers) << c.name;
        EXPECT_EQ(nameOf(r.bestCandidate), c.best) << c.name;
        EXPECT_EQ(r.bestProfileScore.has_value(), !c.best.isEmpty()) << c.name;
        // NaN is unequal even to itself, so the comparison would fail for that row.
        if (!std::isnan(c.duration)) {
            EXPECT_EQ(r.cleanSpeechDuration, c.duration) << c.name;
        }
    }
}

TEST(VoiceDecision, OwnerVetoAndClearWinFlags) {
    // The user's single sample could never qualify for a match, yet at 0.05 behind A it is enough
    // for the veto. The same library on the microphone gives none.
    const auto vetoed = decideVoice(build({{"A", {0.9f, 0.9f}}, {"Me", {0.85f}, true}}), test::query(),
                                    QStringLiteral("systemAudio"), 2.0);
    EXPECT_TRUE(vetoed.ownerVeto);
    EXPECT_FALSE(vetoed.autoClearWin);
    const auto onMicrophone = decideVoice(build({{"A", {0.9f, 0.9f}}, {"Me", {0.85f}, true}}), test::query(),
                                          QStringLiteral("microphone"), 2.0);
    EXPECT_FALSE(onMicrophone.ownerVeto);
    // The leader is the top score before the user is excluded, here 0.95. A is the best eligible
    // candidate, so the win is not clear even though the scores lie 0.15 apart.
    const auto userLeads = decideVoice(build({{"Me", {0.95f, 0.95f}, true}, {"A", {0.8f, 0.8f}}}), test::query(),
                                       QStringLiteral("systemAudio"), 2.0);
    EXPECT_EQ(nameOf(userLeads.leader), "Me");
    EXPECT_FALSE(userLeads.autoClearWin) << "the best eligible candidate is not the leader";
}

TEST(VoiceDecision, EqualScoresRankInLibraryOrder) {
    auto library = build({{"A", {0.8f, 0.8f}}, {"B", {0.8f, 0.8f}}});
    EXPECT_EQ(nameOf(decideVoice(library, test::query(), "microphone", 2.0).result.bestCandidate), "A");
    // Only the order changes, so the result must change with it; a tie broken by name would still
    // give A.
    std::swap(library[0], library[1]);
    EXPECT_EQ(nameOf(decideVoice(library, test::query(), "microphone", 2.0).result.bestCandidate), "B");
}

TEST(VoiceDecision, AnUnusableQueryGivesTheNoProfileResult) {
    const auto library = build({{"A", {0.9f, 0.9f}}});
    std::vector<float> infinite = test::query();
    infinite[5] = std::numeric_limits<float>::infinity();
    // Three kinds of unusable query: one value too few, a value that is not finite, and a zero
    // vector, which has no direction to compare.
    const std::vector<std::vector<float>> queries = {std::vector<float>(255, 0.1f), infinite,
                                                     std::vector<float>(256, 0.0f)};
    for (const auto& q : queries) {
        const auto decision = decideVoice(library, q, "microphone", 5.0);
        EXPECT_FALSE(decision.result.matched);
        EXPECT_FALSE(decision.result.bestCandidate);
        EXPECT_TRUE(decision.result.questionCandidates.empty());
        EXPECT_EQ(decision.result.qualifierCount, 0);
        // Without a profile the line leaves out scores and speakers but keeps the duration and
        // source.
        EXPECT_EQ(voiceDecisionLogLine(decision, "microphone"),
                  "VoicePrint decision no-profile qualifiers=0 duration=5.00s source=microphone");
    }
}

TEST(VoiceDecision, LogLineKeepsNamesPrivate) {
    const auto library = build({{"Ada", {0.8f, 0.8f}}, {"Bob", {0.5f}}});
    const auto decision = decideVoice(library, test::query(), "systemAudio", 2.5);
    // The centroid score is taken from the decision because it does not follow directly from the
    // chosen cosines; the other numbers are fixed. A leads by 0.8 - 0.5 = 0.3, hence the clear
    // win, and no speaker is the user, hence no veto.
    const QString expectedNumbers =
        QStringLiteral("centroid=%1 support=0.800 score=0.800 marginLeader=<private> runner=<private> "
                       "runnerScore=0.500 ownerVeto=false autoClearWin=true qualifiers=1 duration=2.50s source=systemAudio")
            .arg(decision.result.bestProfileScore->centroidScore, 0, 'f', 3);
    EXPECT_EQ(voiceDecisionLogLine(decision, "systemAudio"),
              QStringLiteral("VoicePrint decision best=<private> ") + expectedNumbers);
    // With one speaker there is no runner-up: the line says "none" rather than the private marker,
    // and the score is printed as zero.
    const auto alone = decideVoice(build({{"Ada", {0.8f, 0.8f}}}), test::query(), "microphone", 2.0);
    EXPECT_TRUE(voiceDecisionLogLine(alone, "microphone").contains("runner=none runnerScore=0.000"));
}

// 2500 ms give 2.5 s, while an end 3 s before the start gives 0 rather than -3.
TEST(StatementDuration, EndBeforeStartIsZero) {
    const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    const auto forward = Transcript::create("x", start, start.addMSecs(2500), AudioSource::microphone);
    const auto backward = Transcript::create("x", start, start.addSecs(-3), AudioSource::microphone);
    EXPECT_EQ(statementDuration(*forward), 2.5);
    EXPECT_EQ(statementDuration(*backward), 0.0);
}

}  // namespace
}  // namespace quorix

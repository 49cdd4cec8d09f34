/*
 * Checks which sound-settings program is picked from PATH and how it is started. Each case works
 * inside a StubPrograms, so PATH leads to its stubs alone and the programs installed on the
 * machine have no say. The first test compares the chosen command, the second starts a stub and
 * reads back its log.
 */
#include "shell_test_support.h"

#include "shell/sound_settings.h"

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

struct LookupCase {
    const char* name;
    QStringList installed;
    QString program;  // empty: none found
    QStringList arguments;
};

TEST(SoundSettings, TakesTheFirstInstalledProgramWithItsFixedArguments) {
    // The first case adds its stubs in the reverse of the expected preference, so a lookup that
    // followed the order of adding would give pavucontrol and fail.
    const QList<LookupCase> cases{
        {"all three", {"pavucontrol", "systemsettings", "gnome-control-center"}, "gnome-control-center", {"sound"}},
        {"KDE and pavucontrol", {"pavucontrol", "systemsettings"}, "systemsettings", {"kcm_pulseaudio"}},
        {"pavucontrol only", {"pavucontrol"}, "pavucontrol", {}},
        {"none", {}, "", {}},
        {"an unrelated program", {"gnome-control-centre"}, "", {}},
    };
    for (const LookupCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StubPrograms stubs;
        for (const QString& program : testCase.installed) {
            stubs.add(program);
        }
        const auto command = soundSettingsCommand();
        if (testCase.program.isEmpty()) {
            EXPECT_FALSE(command.has_value());
            EXPECT_FALSE(openSoundSettings());
            continue;
        }
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->program, stubs.path(testCase.program));
        EXPECT_EQ(command->arguments, testCase.arguments);
    }
}

TEST(SoundSettings, OpeningStartsTheProgramWithItsArgumentsOnly) {
    StubPrograms stubs;
    stubs.add(QStringLiteral("systemsettings"));
    ASSERT_TRUE(openSoundSettings());
    // The stub writes its log from a process of its own, so the line may appear after
    // openSoundSettings() has returned.
    ASSERT_TRUE(waitUntil([&] { return !stubs.starts(QStringLiteral("systemsettings")).isEmpty(); }, 10000));
    EXPECT_EQ(stubs.starts(QStringLiteral("systemsettings")), QStringList{QStringLiteral("run:kcm_pulseaudio")});
}

}  // namespace
}  // namespace quorix::test

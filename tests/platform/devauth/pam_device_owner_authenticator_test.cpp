/*
 * Runs PamDeviceOwnerAuthenticator against a private PAM stack and checks how each answer becomes
 * a DeviceAuthResult. Every table row picks a service, a user and what the prompt returns, then
 * goes through a fresh authenticator. The prompt is a coroutine that records the reason it was
 * shown, so a row also proves whether the user was asked at all.
 */
#include "platform/devauth/pam_device_owner_authenticator.h"

#include "support/core_application.h"
#include "support/private_pam_stack.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using Kind = DeviceAuthResult::Kind;

struct PamCase {
    const char* name;
    QString service;                  // empty: the password stack "quorix"
    // An empty string is still an answer and goes to PAM, giving failed; only nullopt means the
    // user backed out, giving cancelled.
    std::optional<QString> password;  // nothing: the prompt is cancelled
    QString user;                     // empty: the user running the tests
    Kind kind;
    bool prompted;
};

// Every outcome from a real PAM stack in a private folder (pam_start_confdir).
TEST(PamDeviceOwnerAuthenticator, MapsWhatPamAnswersToTheOutcome) {
    test::ensureCoreApplication();
    // Owns the configuration folder the rows refer to, so it has to outlive the loop.
    test::PrivatePamStack stack;
    const QList<PamCase> cases{
        {"right password", {}, QStringLiteral("correct horse"), {}, Kind::success, true},
        {"wrong password", {}, QStringLiteral("correct horsE"), {}, Kind::failed, true},
        {"empty password", {}, QString(), {}, Kind::failed, true},
        {"cancelled prompt", {}, std::nullopt, {}, Kind::cancelled, true},
        {"too many attempts", stack.withCode(QStringLiteral("maxtries")), QStringLiteral("x"), {}, Kind::lockedOut, true},
        // Once a password was typed, only success unlocks: these refuse like any other code.
        {"no authentication information", stack.withCode(QStringLiteral("authinfo_unavail")), QStringLiteral("x"), {},
         Kind::otherError, true},
        {"unknown to PAM", stack.withCode(QStringLiteral("user_unknown")), QStringLiteral("x"), {}, Kind::otherError,
         true},
        {"PAM cannot start (no such stack and no \"other\")", QStringLiteral("quorix-missing"),
         QStringLiteral("correct horse"), {}, Kind::otherError, true},
        {"another refusal", stack.withCode(QStringLiteral("cred_insufficient")), QStringLiteral("x"), {},
         Kind::otherError, true},
        {"no account entry", {}, QStringLiteral("correct horse"), QStringLiteral("quorix-no-such-user"),
         Kind::unavailable, false},
    };
    for (const PamCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QStringList reasons;
        PamDeviceOwnerAuthenticator::Options options;
        options.configFolder = stack.folder();
        // Leaving the field untouched keeps the authenticator's own default service, so the rows
        // without a service test that default too.
        if (!testCase.service.isEmpty()) options.service = testCase.service;
        options.user = testCase.user;
        // The prompt captures locals by reference and may run only once the task is awaited, so
        // reasons, testCase and the authenticator must stay alive until waitFor returns.
        PamDeviceOwnerAuthenticator authenticator(
            [&](QString reason) -> QCoro::Task<std::optional<QString>> {
                reasons << reason;
                co_return testCase.password;
            },
            options);
        auto attempt = authenticator.authenticate(QStringLiteral("Unlock it."));
        const DeviceAuthResult result = QCoro::waitFor(attempt);
        EXPECT_EQ(result.kind, testCase.kind) << result.description.toStdString();
        // Comparing the full list checks three things: the prompt ran once, it got the caller's
        // text unchanged, and for a user without an account entry it never ran.
        EXPECT_EQ(reasons, testCase.prompted ? QStringList{QStringLiteral("Unlock it.")} : QStringList{});
        // Success and a cancelled prompt carry no description, as there is nothing to explain; the
        // other kinds must have one.
        const bool hasText = testCase.kind != Kind::success && testCase.kind != Kind::cancelled;
        EXPECT_EQ(!result.description.isEmpty(), hasText) << result.description.toStdString();
    }
}

}  // namespace
}  // namespace quorix

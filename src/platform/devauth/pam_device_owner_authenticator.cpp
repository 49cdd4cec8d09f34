/*
 * Checks a typed password through PAM for the configured account or the one running the process.
 * authenticate() first makes sure the account exists, then asks for the password, and only then
 * runs check() on a pool thread, where PAM may block without freezing the caller. PAM calls
 * converse() back during pam_authenticate, and Conversation carries the password and user name to
 * it. resultFor() turns PAM's code into the result.
 */
#include "platform/devauth/pam_device_owner_authenticator.h"

#include "core/pool_task.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorix {
namespace {

// The name of the account running the process, or nothing when it has no account entry.
std::optional<QString> currentUserName() {
    // Holds the strings that entry points to; a record too large for it makes getpwuid_r fail,
    // which counts as no account.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when no such account exists and then leaves found null, so both
    // are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(found->pw_name);
}

bool hasAccountEntry(const QString& user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const QByteArray name = user.toLocal8Bit();
    return getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

// Holds pointers only: both byte arrays must outlive the PAM session, as the locals of check() do.
struct Conversation {
    const QByteArray* password;
    const QByteArray* user;
};

// Answers hidden prompts with the password and visible ones with the user name; messages get an
// empty answer. PAM frees the answers.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    const auto* conversation = static_cast<const Conversation*>(data);
    // PAM releases the array and its strings with free, so they come from calloc and strdup and
    // not from new.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (answers == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray* text = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            text = conversation->password;
            break;
        case PAM_PROMPT_ECHO_ON:
            text = conversation->user;
            break;
        default:
            break;
        }
        answers[i].resp = strdup(text != nullptr ? text->constData() : "");
        if (answers[i].resp == nullptr) {
            // PAM takes over the answers only on success, so a failure frees them here: if the
            // third strdup fails, strings 0 and 1 go first and then the array.
            for (int j = 0; j < i; ++j) {
                std::free(answers[j].resp);
            }
            std::free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

DeviceAuthResult resultFor(pam_handle_t* handle, int code) {
    const QString text = QString::fromLocal8Bit(pam_strerror(handle, code));
    switch (code) {
    case PAM_SUCCESS:
        return DeviceAuthResult::ok();
    case PAM_AUTH_ERR:
        return {DeviceAuthResult::Kind::failed, text};
    case PAM_MAXTRIES:
        return {DeviceAuthResult::Kind::lockedOut, text};
    default:
        // Once a password was typed only PAM_SUCCESS lets the user in: "authentication
        // information unavailable" or "user unknown" (a directory service out of reach, a stack
        // that does not know the user) is a refusal, never a computer without a lock.
        return {DeviceAuthResult::Kind::otherError, text};
    }
}

}  // namespace

PamDeviceOwnerAuthenticator::PamDeviceOwnerAuthenticator(PasswordPrompt prompt, Options options)
    : prompt_(std::move(prompt)), options_(std::move(options)) {}

PamDeviceOwnerAuthenticator::PamDeviceOwnerAuthenticator(PasswordPrompt prompt)
    : PamDeviceOwnerAuthenticator(std::move(prompt), Options{}) {}

DeviceAuthResult PamDeviceOwnerAuthenticator::check(const Options& options, const QString& user, QByteArray password) {
    const QByteArray service = options.service.toUtf8();
    const QByteArray folder = options.configFolder.toLocal8Bit();
    const QByteArray userName = user.toLocal8Bit();
    Conversation conversation{&password, &userName};
    const pam_conv conv{&converse, &conversation};
    pam_handle_t* handle = nullptr;
    // With a folder configured, the service's rules are read from there; otherwise pam_start looks
    // in the system's own places.
    const int started = folder.isEmpty()
                            ? pam_start(service.constData(), userName.constData(), &conv, &handle)
                            : pam_start_confdir(service.constData(), userName.constData(), &conv, folder.constData(),
                                                &handle);
    DeviceAuthResult result;
    if (started != PAM_SUCCESS) {
        result = {DeviceAuthResult::Kind::otherError,
                  QStringLiteral("PAM could not start: ") + QString::fromLocal8Bit(pam_strerror(handle, started))};
    } else {
        result = resultFor(handle, pam_authenticate(handle, 0));
    }
    // The handle can still be null when starting failed. Otherwise it is closed only here, after
    // pam_strerror has used it.
    if (handle != nullptr) {
        pam_end(handle, PAM_SUCCESS);
    }
    // Best effort: this copy of the password does not outlive the check.
    std::memset(password.data(), 0, static_cast<size_t>(password.size()));
    return result;
}

QCoro::Task<DeviceAuthResult> PamDeviceOwnerAuthenticator::authenticate(QString reason) {
    const std::optional<QString> user = options_.user.isEmpty() ? currentUserName() : std::optional(options_.user);
    // Tested before the prompt, so nobody is asked for a password that has no account to be
    // checked against.
    if (!user || !hasAccountEntry(*user)) {
        co_return DeviceAuthResult{DeviceAuthResult::Kind::unavailable,
                                   QStringLiteral("This user has no account entry to check a password against.")};
    }
    auto asking = prompt_(reason);
    std::optional<QString> password = co_await asking;
    // No value means the prompt was cancelled; an empty password is a value and goes on to PAM.
    if (!password) {
        co_return DeviceAuthResult{DeviceAuthResult::Kind::cancelled, {}};
    }
    QByteArray secret = password->toUtf8();
    password->fill(u'\0');
    // The lambda copies the options and the user name and does not capture this, so the check does
    // not depend on the authenticator still existing.
    QFuture<DeviceAuthResult> checking =
        runOnPool([options = options_, user = *user, secret]() { return check(options, user, secret); });
    secret.fill('\0');
    auto checked = co_await checking;
    co_return checked;
}

}  // namespace quorix

/*
 * Stores, looks up and clears secrets through libsecret's blocking calls, so each method waits for
 * the Secret Service to answer. All three name an item by the same schema and the same two UTF-8
 * attributes, which is what lets a lookup find an earlier store. A failed lookup is silent, while
 * store and clear pass their errors through consumeError for logging and a status.
 */
#include "platform/keychain/secret_service_keychain.h"

#include "core/app_log.h"

#include <libsecret/secret.h>

#include <QDebug>

namespace quorix {

namespace {

// SECRET_SCHEMA_NONE makes libsecret match the schema name along with the attributes, so an item
// with the same service and account under another schema is not found. The entry with a null name
// ends the attribute list.
const SecretSchema* genericPasswordSchema() {
    static const SecretSchema schema = {
        "com.quorix.app.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of a GError, logs its code and message (never a secret) and returns its code.
KeychainBackend::Status consumeError(GError* error, const char* operation) {
    if (error == nullptr) {
        return -1;
    }
    // GLib numbers some failures 0 (G_IO_ERROR_FAILED is one), and 0 means success to callers, so
    // such an error becomes -1.
    const KeychainBackend::Status status = error->code == 0 ? -1 : error->code;
    qCWarning(AppLog::auth()).noquote() << "Secret Service" << operation << "failed:" << error->message;
    g_error_free(error);
    return status;
}

}  // namespace

std::optional<QByteArray> SecretServiceKeychain::copyMatching(const KeychainQuery& query) {
    // Named locals keep the UTF-8 buffers alive while libsecret reads the raw pointers taken from
    // them.
    const QByteArray service = query.service.toUtf8();
    const QByteArray account = query.account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), nullptr, &error,
                                                            "service", service.constData(), "account",
                                                            account.constData(), nullptr);
    if (error != nullptr) {
        // Reading never fails loudly: a locked keyring or a missing service reads as no item.
        g_error_free(error);
        return std::nullopt;
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The explicit length keeps zero bytes inside the secret, and the copy must be made before the
    // unref frees the buffer. A zero-length secret gives empty bytes, not nothing.
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return data;
}

KeychainBackend::Status SecretServiceKeychain::add(const KeychainQuery& query, const QByteArray& data) {
    const QByteArray service = query.service.toUtf8();
    const QByteArray account = query.account.toUtf8();
    const QByteArray label = (query.service + QLatin1Char(' ') + query.account).toUtf8();
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        genericPasswordSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error,
        "service", service.constData(), "account", account.constData(), nullptr);
    // Released before the result is checked, so the failure path does not leak it.
    secret_value_unref(value);
    if (!stored) {
        return consumeError(error, "store");
    }
    return 0;
}

KeychainBackend::Status SecretServiceKeychain::remove(const KeychainQuery& query) {
    const QByteArray service = query.service.toUtf8();
    const QByteArray account = query.account.toUtf8();
    GError* error = nullptr;
    // Clears every matching item; it answers false without an error when there was none.
    secret_password_clear_sync(genericPasswordSchema(), nullptr, &error, "service", service.constData(),
                               "account", account.constData(), nullptr);
    // The error decides, not the returned boolean, so clearing an absent item still gives 0.
    if (error != nullptr) {
        return consumeError(error, "clear");
    }
    return 0;
}

}  // namespace quorix

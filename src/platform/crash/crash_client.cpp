#include "platform/crash/crash_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>

namespace quorix {

namespace {

constexpr const char* kQueuedSuffix = ".json";

// "event-<milliseconds since 1970, 13 digits>-<event id>.json": names sort by age.
QString queuedFileName(const CrashEvent& event) {
    return QStringLiteral("event-%1-%2%3")
        .arg(event.timestamp.toMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
        .arg(event.eventId, QString::fromLatin1(kQueuedSuffix));
}

QString eventIdOf(const QString& path) {
    const QString base = QFileInfo(path).completeBaseName();
    return base.section(QLatin1Char('-'), 2);
}

QStringList queuedFiles(const QString& directory) {
    return QDir(directory).entryList({QStringLiteral("event-*.json")}, QDir::Files, QDir::Name);
}

}  // namespace

CrashClient::CrashClient(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

CrashClient::~CrashClient() = default;

CrashClient& CrashClient::shared() {
    static CrashClient* client = [] {
        auto* instance = new CrashClient;
        if (auto* app = QCoreApplication::instance()) {
            instance->moveToThread(app->thread());
        }
        return instance;
    }();
    return *client;
}

bool CrashClient::isAcceptableEndpoint(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty()) {
        return false;
    }
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = endpoint.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::expected<void, QString> CrashClient::start(CrashClientOptions options) {
    if (!isAcceptableEndpoint(options.endpoint)) {
        return std::unexpected(QStringLiteral("the endpoint is not an https address"));
    }
    const QFileInfo folder(options.storageDirectory);
    if (options.storageDirectory.isEmpty() || !folder.isDir() || !folder.isWritable()) {
        return std::unexpected(QStringLiteral("the report folder is not a writable folder"));
    }
    QString directory;
    {
        std::lock_guard lock(mutex_);
        options_ = std::move(options);
        started_ = true;
        breadcrumbs_.clear();
        directory = options_.storageDirectory;
    }
    // Events an earlier run could not deliver go out first.
    for (const QString& name : queuedFiles(directory)) {
        const QString path = QDir(directory).filePath(name);
        QMetaObject::invokeMethod(this, [this, path] { deliver(path); }, Qt::QueuedConnection);
    }
    return {};
}

bool CrashClient::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void CrashClient::configureScope(const std::function<void(CrashScope&)>& configure) {
    std::lock_guard lock(mutex_);
    configure(scope_);
}

CrashScope CrashClient::scope() const {
    std::lock_guard lock(mutex_);
    return scope_;
}

QDateTime CrashClient::now() const {
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

void CrashClient::addBreadcrumb(BreadcrumbLevel level, const QString& category,
                                const std::optional<QString>& message, const std::optional<QVariantMap>& data) {
    std::function<CrashBreadcrumb(CrashBreadcrumb)> hook;
    CrashBreadcrumb breadcrumb{QDateTime(), level, category, message, data};
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            return;
        }
        breadcrumb.timestamp = now();
        hook = options_.beforeBreadcrumb;
    }
    if (hook) {
        breadcrumb = hook(std::move(breadcrumb));
    }
    std::lock_guard lock(mutex_);
    breadcrumbs_.push_back(std::move(breadcrumb));
    while (static_cast<int>(breadcrumbs_.size()) > std::max(options_.maxBreadcrumbs, 0)) {
        breadcrumbs_.pop_front();
    }
}

void CrashClient::captureError(const CrashException& error, const std::function<void(CrashScope&)>& configure) {
    CrashEvent event;
    std::function<CrashEvent(CrashEvent)> hook;
    QString directory;
    int maxQueued = 0;
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            return;
        }
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
        event.timestamp = now();
        event.release = options_.release;
        event.environment = options_.environment;
        event.exception = error;
        event.scope = scope_;
        event.breadcrumbs = QList<CrashBreadcrumb>(breadcrumbs_.begin(), breadcrumbs_.end());
        hook = options_.beforeSend;
        directory = options_.storageDirectory;
        maxQueued = options_.maxQueuedEvents;
    }
    if (configure) {
        configure(event.scope);
    }
    if (hook) {
        event = hook(std::move(event));
    }
    const QString path = QDir(directory).filePath(queuedFileName(event));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(toJson(event));
    if (!file.commit()) {
        return;
    }
    pruneQueue(directory, maxQueued);
    QMetaObject::invokeMethod(this, [this, path] { deliver(path); }, Qt::QueuedConnection);
}

void CrashClient::pruneQueue(const QString& directory, int keep) const {
    const QStringList names = queuedFiles(directory);
    for (qsizetype i = 0; i + std::max(keep, 1) < names.size(); ++i) {
        QFile::remove(QDir(directory).filePath(names.at(i)));
    }
}

void CrashClient::deliver(const QString& path) {
    if (inFlight_.contains(path)) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;  // already delivered by an earlier attempt, or pruned
    }
    const QByteArray body = file.readAll();
    file.close();

    QUrl endpoint;
    QString release;
    {
        std::lock_guard lock(mutex_);
        endpoint = options_.endpoint;
        release = options_.release;
    }
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quorix/%1").arg(release));
    request.setTransferTimeout(30000);
    inFlight_.insert(path);
    QNetworkReply* reply = network_->post(request, body);
    const QString eventId = eventIdOf(path);
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, eventId] {
        reply->deleteLater();
        inFlight_.remove(path);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (delivered) {
            QFile::remove(path);
        }
        emit deliveryFinished(eventId, delivered);
    });
}

}  // namespace quorix

#include "Platform/HttpClient.h"

#include "Platform/Async.h"
#include "Platform/LineReader.h"
#include "Platform/NetworkError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QCryptographicHash>
#include <QSslConfiguration>

#include <map>

namespace {

double g_timeoutScale = 1.0;
int g_runningRequests = 0;

// Counts a transfer as running for as long as it lives.
struct RunningRequest {
    RunningRequest() { ++g_runningRequests; }
    ~RunningRequest() { --g_runningRequests; }
    RunningRequest(const RunningRequest &) = delete;
    RunningRequest &operator=(const RunningRequest &) = delete;
};

// Aborts an unfinished reply and deletes it when the transfer ends, however it ends.
struct ReplyOwner {
    QPointer<QNetworkReply> reply;
    ~ReplyOwner()
    {
        if (!reply)
            return;
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

// The manager of the requests that trust `extraAuthorities` beside the system's. A manager
// shares its connections, and the TLS configuration they were opened with, by host and port
// alone: requests that trust different authorities never share one.
QNetworkAccessManager &managerTrusting(const QList<QSslCertificate> &extraAuthorities)
{
    if (extraAuthorities.isEmpty())
        return HttpClient::manager();
    QStringList digests;
    for (const QSslCertificate &authority : extraAuthorities)
        digests.append(QString::fromLatin1(authority.digest(QCryptographicHash::Sha256).toHex()));
    digests.sort();
    static std::map<QString, QNetworkAccessManager *> managers;  // they live as long as the process
    QNetworkAccessManager *&manager = managers[digests.join(u',')];
    if (!manager)
        manager = new QNetworkAccessManager;
    return *manager;
}

NetworkError transportError(const QNetworkReply &reply)
{
    // Qt reports an elapsed transfer time-out as a cancelled operation; this layer's own
    // cancellations never get here (they end the wait with CancelledError first).
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return NetworkError(QStringLiteral("The request timed out."), true);
    return NetworkError(reply.errorString());
}

std::optional<int> statusOf(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// Sends `request`, awaits the head, and for status 200 hands every piece of the body to
// `onBytes` until it ends or `onBytes` returns false (without `onBytes` the body is not
// read). Returns the status; `onHead`, if set, is told it as soon as the head arrives.
QCoro::Task<int> transfer(HttpRequest request, std::function<bool(const QByteArray &)> onBytes, CancelToken token,
                          std::function<void(int)> onHead = {})
{
    token.throwIfCancelled();
    const RunningRequest running;
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(int(double(request.idleTimeout.count()) * g_timeoutScale));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    if (!request.extraAuthorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(request.extraAuthorities);
        networkRequest.setSslConfiguration(tls);
    }
    if (request.httpsRedirectsOnly)
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkAccessManager &manager = managerTrusting(request.extraAuthorities);
    ReplyOwner owner;
    owner.reply = request.method == "GET" && request.body.isEmpty()
                      ? manager.get(networkRequest)
                      : manager.sendCustomRequest(networkRequest, request.method, request.body);
    QNetworkReply *reply = owner.reply;
    std::optional<NetworkError> refused;
    if (request.httpsRedirectsOnly) {
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, &refused](const QUrl &target) {
            if (target.scheme() == u"https") {
                emit reply->redirectAllowed();
                return;
            }
            refused = NetworkError(QStringLiteral("The server redirected to an address that is not https: %1")
                                       .arg(target.toDisplayString()));
            reply->abort();
        });
    }
    AsyncInternal::Wakeup changed;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &changed, &AsyncInternal::Wakeup::fired);
    QObject::connect(reply, &QNetworkReply::readyRead, &changed, &AsyncInternal::Wakeup::fired);
    QObject::connect(reply, &QNetworkReply::finished, &changed, &AsyncInternal::Wakeup::fired);

    // A redirect's own head also carries a status: wait for the final one.
    const auto headArrived = [&] {
        const std::optional<int> status = statusOf(*reply);
        return status && (*status < 300 || *status >= 400 || !reply->hasRawHeader("Location"));
    };
    while (!headArrived() && !reply->isFinished())
        co_await waitForSignal(&changed, &AsyncInternal::Wakeup::fired, token);
    if (refused)
        throw *refused;
    const std::optional<int> status = statusOf(*reply);
    if (!status) {
        if (reply->error() != QNetworkReply::NoError)
            throw transportError(*reply);
        co_return 0;
    }
    if (onHead)
        onHead(*status);
    if (*status != 200 || !onBytes)
        co_return *status;  // the owner aborts the transfer before the body is read
    qint64 received = 0;
    while (true) {
        const bool finished = reply->isFinished();
        if (reply->bytesAvailable() > 0) {
            const QByteArray bytes = reply->readAll();
            received += bytes.size();
            if (request.bodyLimit && received > *request.bodyLimit)
                throw NetworkError(QStringLiteral("The answer is larger than %1 bytes.").arg(*request.bodyLimit));
            if (!onBytes(bytes))
                co_return 200;  // the owner closes the connection
        }
        if (finished) {
            if (reply->error() != QNetworkReply::NoError)
                throw transportError(*reply);
            co_return 200;
        }
        co_await waitForSignal(&changed, &AsyncInternal::Wakeup::fired, token);
    }
}

} // namespace

std::optional<QUrl> webURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

namespace HttpClient {

QNetworkAccessManager &manager()
{
    static QNetworkAccessManager *instance = new QNetworkAccessManager;  // lives as long as the process
    return *instance;
}

QCoro::Task<HttpResponse> fetch(HttpRequest request, CancelToken token)
{
    HttpResponse response;
    response.status = co_await transfer(
        std::move(request), [body = &response.body](const QByteArray &bytes) {
            body->append(bytes);
            return true;
        }, token);
    co_return response;
}

QCoro::Task<int> fetchPieces(HttpRequest request, std::function<bool(const QByteArray &)> onBytes, CancelToken token)
{
    co_return co_await transfer(std::move(request), std::move(onBytes), token);
}

QCoro::Task<int> fetchStatus(HttpRequest request, CancelToken token)
{
    co_return co_await transfer(std::move(request), {}, token);
}

QCoro::Task<int> fetchLines(HttpRequest request, std::function<bool(const QString &)> onLine, CancelToken token,
                            std::function<void(int)> onHead)
{
    LineReader reader;
    bool reading = true;
    const int status = co_await transfer(
        std::move(request),
        [&](const QByteArray &bytes) {
            for (const QString &line : reader.append(bytes)) {
                reading = onLine(line);
                if (!reading)
                    break;
            }
            return reading;
        },
        token, std::move(onHead));
    if (reading)
        if (const auto last = reader.finish())
            onLine(*last);
    co_return status;
}

int runningRequestCount()
{
    return g_runningRequests;
}

void setTimeoutScaleForTesting(double factor)
{
    g_timeoutScale = factor;
}

} // namespace HttpClient

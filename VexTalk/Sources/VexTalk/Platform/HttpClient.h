// HTTP requests on the process's one QNetworkAccessManager (main thread), as coroutines under
// a CancelToken.
//
//   HttpRequest request{*webURL(base + u"/api/chat"_s), "POST", {{"Content-Type", "application/json"}}, body,
//                       std::chrono::seconds(120)};
//   const HttpResponse response = co_await HttpClient::fetch(request, token);
//   if (response.status != 200) ...
//
// The head comes first: a status other than 200 ends the transfer at once (the connection is
// closed, the body not read) and is returned to the caller. Failures throw: a transport
// error as NetworkError with Qt's text, a transfer idle for longer than its time-out as
// NetworkError "The request timed out." (`isTimeOut()`), a cancelled token as
// CancelledError (the transfer aborted at once). Certificates are always checked (TLS errors
// are never ignored); a request may trust more authorities than the system's, follow
// redirects to https addresses only and limit its body.
#pragma once

#include "Platform/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The longest wait for the connection or for more data.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // Authorities trusted beside the system's.
    QList<QSslCertificate> extraAuthorities;
    // A redirect to an address that is not https ends the transfer with a NetworkError.
    bool httpsRedirectsOnly = false;
    // A body longer than this ends the transfer with a NetworkError as soon as it is passed.
    std::optional<qint64> bodyLimit;
};

struct HttpResponse {
    int status = 0;   // 0: the answer was not HTTP
    QByteArray body;  // empty unless status is 200
};

// `text` as an address requests may go to: a strictly parsed URL with the scheme http or
// https and a host; nothing otherwise.
[[nodiscard]] std::optional<QUrl> webURL(const QString &text);

namespace HttpClient {

// The process's network access manager, created on first use (main thread). Requests that
// trust extra authorities go through a manager of their own per set of authorities.
[[nodiscard]] QNetworkAccessManager &manager();

// Sends `request` and awaits the whole body.
[[nodiscard]] QCoro::Task<HttpResponse> fetch(HttpRequest request, CancelToken token);

// Sends `request` and, for status 200, hands every piece of the body to `onBytes` as it
// arrives until the body ends or `onBytes` returns false (which closes the connection).
// Returns the status. An exception thrown by `onBytes` ends the transfer.
[[nodiscard]] QCoro::Task<int> fetchPieces(HttpRequest request, std::function<bool(const QByteArray &)> onBytes,
                                           CancelToken token);

// Sends `request` and returns the status as soon as the head arrives; the body is not read.
[[nodiscard]] QCoro::Task<int> fetchStatus(HttpRequest request, CancelToken token);

// Sends `request` and, for status 200, calls `onLine` with every line of the body as it
// arrives (LineReader's rules: the last line also without "\n") until `onLine` returns
// false, which closes the connection. Returns the status; `onHead`, if set, is told it as
// soon as the head arrives. An exception thrown by a callback ends the transfer.
[[nodiscard]] QCoro::Task<int> fetchLines(HttpRequest request, std::function<bool(const QString &)> onLine,
                                          CancelToken token, std::function<void(int)> onHead = {});

// The transfers started and not yet ended, of every kind (a preview waits for them).
[[nodiscard]] int runningRequestCount();

// Multiplies every idle time-out by `factor`; for tests that cannot wait seconds.
void setTimeoutScaleForTesting(double factor);

} // namespace HttpClient

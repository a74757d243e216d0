#pragma once
// The LAN remote's HTTP/1.1 codec: the request parser that works on the raw bytes buffered for
// one connection, the response writer, the reason phrases, the JSON error body and the content
// types of served files. It knows nothing of routes, signing or devices.
//
// The parser is strict where two readers of the same bytes could disagree (a smuggled second
// request): differing Content-Length values, any Transfer-Encoding, white space before a colon
// or at the start of a header line and an empty header name are refused as Bad.
//
// Threading: no state; every function is safe on any thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace km {

enum class HttpVerdict { NeedMore = 0, Ok = 1, Bad = 2, HeadTooBig = 3, BodyTooBig = 4 };

inline constexpr int kHttpHeadLimit = 8192;
inline constexpr int kHttpBodyLimit = 65536;

struct HttpRequest {
    QByteArray method; // upper-cased
    QByteArray target; // as received: path and query, still percent-encoded
    QString path;      // decoded path before "?"; empty when it could not be decoded
    QByteArray query;  // after the first "?", still encoded
    QMap<QByteArray, QByteArray> headers; // lower-cased name -> trimmed value; first one wins
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
    bool isUpgrade() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool close = false;
};

// Only on Ok are *request and *consumed (when given) written: head, blank line and body.
HttpVerdict parseHttpRequest(const QByteArray &buffer, HttpRequest *request, int *consumed = nullptr);

// Where the first CR LF CR LF of buffer starts, when it starts within the head limit; -1
// otherwise, with *verdict NeedMore (it may still come) or HeadTooBig (it cannot).
int findHttpHeadEnd(const QByteArray &buffer, HttpVerdict *verdict);

// The whole response. A header name or value holding CR or LF is left out (and such a
// content type written empty), so no caller can split the response.
QByteArray writeHttpResponse(const HttpResponse &response);
QByteArray httpReason(int status);
HttpResponse jsonContentType(int status, const QByteArray &body);
HttpResponse jsonError(int status, const QString &text);
// By the lower-cased name's ending; empty for any ending not served.
QByteArray contentTypeFor(const QString &fileName);

} // namespace km

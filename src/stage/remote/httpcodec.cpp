/*
 * Parses HTTP/1 requests out of a growing byte buffer and builds the bytes of the answers. Parsing
 * keeps no state between calls: on NeedMore the caller adds bytes and calls again with the whole
 * buffer, and after Ok it removes the consumed bytes. The request and consumed outputs are written
 * on Ok alone. Size limits are judged as early as the bytes allow, so a caller can answer before
 * the rest arrives.
 */
#include "stage/remote/httpcodec.h"

#include "show/hexdigit.h"

namespace km {

namespace {

constexpr char kBlankLine[] = "\r\n\r\n";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Percent-decoded path; false for a broken escape or a decoded NUL.
bool decodePath(const QByteArray &raw, QString *path)
{
    // Bytes are gathered first and read as UTF-8 at the end, so a character sent as several
    // escapes comes out whole. Each escape is decoded once: "%2541" becomes "%41", not "A".
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both hex digits must be inside the data; a path ending in "%4" fails here.
            if (i + 2 >= raw.size())
                return false;
            const int high = hexDigitValue(raw[i + 1]);
            const int low = hexDigitValue(raw[i + 2]);
            if (high < 0 || low < 0)
                return false;
            c = char(high * 16 + low);
            i += 2;
        }
        if (c == '\0')
            return false;
        out += c;
    }
    *path = QString::fromUtf8(out);
    return true;
}

// One or more digits that fit a signed 32-bit integer.
bool readLength(const QByteArray &text, qint64 *value)
{
    // The largest accepted value has ten digits, and ten digits cannot overflow the 64-bit sum.
    // Signs, blanks and longer runs of leading zeros are refused.
    if (text.isEmpty() || text.size() > 10)
        return false;
    qint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > 2147483647)
        return false;
    *value = v;
    return true;
}

// The response writer asks this before it adds a value, since a line break inside one would start
// a new header line.
bool holdsLineBreak(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n');
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // The parser stores names in lower case, so the lookup ignores case; a header that was not
    // sent gives an empty value.
    return headers.value(name.toLower());
}

bool HttpRequest::isUpgrade() const
{
    return header("upgrade").toLower() == "websocket";
}

// Returns where the blank line starts, or -1 with the reason in *verdict, which is left alone on
// success. The limit applies to the head without its blank line, so the buffer may be slightly
// longer than the limit while the end is still possible.
int findHttpHeadEnd(const QByteArray &buffer, HttpVerdict *verdict)
{
    const qsizetype found = buffer.indexOf(kBlankLine);
    if (found >= 0 && found <= kHttpHeadLimit)
        return int(found);
    if (found > kHttpHeadLimit) {
        *verdict = HttpVerdict::HeadTooBig;
        return -1;
    }
    // No blank line yet: it may still come while the buffer ends in a beginning of one that
    // starts within the limit.
    *verdict = HttpVerdict::HeadTooBig;
    if (buffer.size() <= kHttpHeadLimit) {
        *verdict = HttpVerdict::NeedMore;
        return -1;
    }
    // Three bytes are the longest unfinished blank line. If the buffer is two bytes over the limit
    // and ends in one CR LF, that pair starts exactly at the limit and more input is awaited; four
    // bytes over, no start is left and the head is too big.
    for (qsizetype start = qMax<qsizetype>(0, buffer.size() - 3); start <= kHttpHeadLimit && start < buffer.size();
         ++start) {
        if (QByteArray(kBlankLine).startsWith(buffer.mid(start))) {
            *verdict = HttpVerdict::NeedMore;
            break;
        }
    }
    return -1;
}

HttpVerdict parseHttpRequest(const QByteArray &buffer, HttpRequest *request, int *consumed)
{
    HttpVerdict noEnd = HttpVerdict::NeedMore;
    const int headLength = findHttpHeadEnd(buffer, &noEnd);
    if (headLength < 0)
        return noEnd;

    const QList<QByteArray> lines = buffer.left(headLength).split('\n');
    QByteArray requestLine = lines.first();
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    // Exactly two single spaces are accepted: a doubled space yields an empty extra part and the
    // request is Bad.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
        return HttpVerdict::Bad;
    // The target has to be a path; a full address or "*" is refused.
    if (parts[0].isEmpty() || !parts[1].startsWith('/'))
        return HttpVerdict::Bad;

    HttpRequest parsed;
    parsed.method = parts[0].toUpper();
    parsed.target = parts[1];
    // The query is cut off before decoding, so an escaped question mark stays part of the path.
    // The query itself stays encoded.
    const qsizetype question = parsed.target.indexOf('?');
    const QByteArray rawPath = question < 0 ? parsed.target : parsed.target.left(question);
    if (question >= 0)
        parsed.query = parsed.target.mid(question + 1);
    // A path that cannot be decoded does not make the request Bad. It leaves path empty, which no
    // decodable path can be, since each starts with a slash.
    if (!decodePath(rawPath, &parsed.path))
        parsed.path.clear();

    QByteArray length;
    bool lengthSeen = false;
    bool transferEncoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A folded or indented line, or a name with blanks around it, reads differently in
        // other servers: refuse rather than guess.
        if (isBlank(line.front()))
            return HttpVerdict::Bad;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return HttpVerdict::Bad;
        const QByteArray rawName = line.left(colon);
        const QByteArray name = rawName.trimmed().toLower();
        if (name.isEmpty() || name.size() != rawName.size())
            return HttpVerdict::Bad;
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Repeated lengths must match as text: 5 twice passes, 5 and 05 do not.
            if (lengthSeen && value != length)
                return HttpVerdict::Bad;
            lengthSeen = true;
            length = value;
        } else if (name == "transfer-encoding") {
            transferEncoding = true;
        }
        // Of a repeated header the first value is kept.
        if (!parsed.headers.contains(name))
            parsed.headers.insert(name, value);
    }

    qint64 bodyLength = 0;
    if (!length.isEmpty()) {
        if (!readLength(length, &bodyLength))
            return HttpVerdict::Bad;
        // Decided from the head alone, before the body has arrived.
        if (bodyLength > kHttpBodyLimit)
            return HttpVerdict::BodyTooBig;
    }
    // Bodies are measured by Content-Length alone, so any transfer encoding is refused.
    if (transferEncoding)
        return HttpVerdict::Bad;
    // The 4 is the blank line: a head of 50 bytes with a body of 12 makes 66.
    const qint64 total = qint64(headLength) + 4 + bodyLength;
    if (buffer.size() < total)
        return HttpVerdict::NeedMore;
    parsed.body = buffer.mid(headLength + 4, bodyLength);
    *request = std::move(parsed);
    // Bytes past total may already belong to the next request and stay with the caller.
    if (consumed)
        *consumed = int(total);
    return HttpVerdict::Ok;
}

QByteArray httpReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // A status missing from this table still gets a reason text.
    default: return "Error";
    }
}

QByteArray writeHttpResponse(const HttpResponse &response)
{
    QByteArray out;
    out.reserve(192 + response.body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(response.status);
    out += ' ';
    out += httpReason(response.status);
    out += "\r\nContent-Type: ";
    // A content type with a line break leaves the value empty, whereas an extra header with one is
    // dropped whole.
    if (!holdsLineBreak(response.contentType))
        out += response.contentType;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(response.body.size());
    out += "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    for (const auto &header : response.headers) {
        if (holdsLineBreak(header.first) || holdsLineBreak(header.second))
            continue;
        out += header.first;
        out += ": ";
        out += header.second;
        out += "\r\n";
    }
    // Either ending also carries the blank line that closes the head, so the body must follow
    // directly.
    out += response.close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    out += response.body;
    return out;
}

HttpResponse jsonContentType(int status, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = body;
    return response;
}

HttpResponse jsonError(int status, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (QChar c : text) {
        // Control characters, line breaks among them, become spaces instead of JSON escapes.
        // Quotes and backslashes get a backslash, which keeps the text inside its JSON string.
        if (c.unicode() < 0x20)
            escaped += QLatin1Char(' ');
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\') + c;
        else
            escaped += c;
    }
    return jsonContentType(status, "{\"error\":\"" + escaped.toUtf8() + "\"}");
}

QByteArray contentTypeFor(const QString &fileName)
{
    static const struct {
        const char *ending;
        const char *type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
    };
    // Endings match in any case, so "A.PNG" gives image/png. No ending in the table is the tail of
    // another, so their order does not matter. An unknown ending gives an empty type for the
    // caller to handle.
    const QString lower = fileName.toLower();
    for (const auto &entry : kTypes) {
        if (lower.endsWith(QLatin1String(entry.ending)))
            return entry.type;
    }
    return {};
}

} // namespace km

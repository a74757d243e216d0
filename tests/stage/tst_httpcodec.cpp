/*
 * Feeds literal bytes to the HTTP request parser, the response writer and the static file lookup,
 * and compares what comes back. Table tests come in pairs: the slot ending in _data fills the
 * rows, then Qt Test runs its partner once per row. The verdict tables go through verdictOf, which
 * drops the parsed request; tests about fields, consumed bytes or untouched outputs call
 * parseHttpRequest themselves. Tests share no state, and the static file test builds its own
 * temporary folder.
 */
#include "kmtest.h"

#include "stage/remote/httpcodec.h"
#include "stage/remote/staticfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using km::HttpRequest;
using km::HttpVerdict;

// Lets HttpVerdict be a column type, which Qt Test stores through the meta-type system. The macro
// specialises a Qt template, so it must stay outside the namespaces.
Q_DECLARE_METATYPE(km::HttpVerdict)

namespace {

// A head of exactly `length` bytes (request line and one padding header), without its blank line.
QByteArray headOf(int length)
{
    // These are 19 bytes, so a length of 8192 adds 8173 letters. A length under 19 adds nothing
    // and the head comes out longer than asked.
    QByteArray head = "GET / HTTP/1.1\r\nx: ";
    head += QByteArray(length - head.size(), 'a');
    return head;
}

HttpVerdict verdictOf(const QByteArray &buffer)
{
    HttpRequest request;
    return km::parseHttpRequest(buffer, &request);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY records it and returns from this helper alone; the calling test goes on.
    // That bare return is why the helper must stay void.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestHttpCodec : public QObject {
    Q_OBJECT

private slots:
    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<HttpVerdict>("verdict");
        // Streaming a bare literal into a row would store a QString, which does not match the
        // QByteArray column; passing it through this parameter converts it first. The conversion
        // stops at a NUL byte.
        auto row = [](const char *name, const QByteArray &buffer, HttpVerdict verdict) {
            QTest::newRow(name) << buffer << verdict;
        };
        row("simple get", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HttpVerdict::Ok);
        row("version 1.0", "GET / HTTP/1.0\r\n\r\n", HttpVerdict::Ok);
        row("no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", HttpVerdict::NeedMore);
        row("version 2", "GET / HTTP/2\r\n\r\n", HttpVerdict::Bad);
        row("lower-case version", "GET / http/1.1\r\n\r\n", HttpVerdict::Bad);
        row("two spaces", "GET  / HTTP/1.1\r\n\r\n", HttpVerdict::Bad);
        row("absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", HttpVerdict::Bad);
        row("star target", "OPTIONS * HTTP/1.1\r\n\r\n", HttpVerdict::Bad);
        row("empty head", "\r\n\r\n", HttpVerdict::Bad);
        row("header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", HttpVerdict::Bad);
        row("header starting with colon", "GET / HTTP/1.1\r\n: a\r\n\r\n", HttpVerdict::Bad);
        // Without a Content-Length the request ends at the blank line, so the x after it is no
        // part of it and does not spoil the verdict.
        row("only CR line is skipped", "GET / HTTP/1.1\r\n\r\nx", HttpVerdict::Ok);
        // 65536 is the largest body accepted. One byte more is refused from the head alone, before
        // any of the body has arrived.
        row("length 65536 waits for its body", "POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n", HttpVerdict::NeedMore);
        row("length 65537", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", HttpVerdict::BodyTooBig);
        row("negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpVerdict::Bad);
        row("signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", HttpVerdict::Bad);
        row("word length", "POST / HTTP/1.1\r\nContent-Length: five\r\n\r\n", HttpVerdict::Bad);
        row("exponent length", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", HttpVerdict::Bad);
        // 2147483648 is one more than a signed 32-bit integer holds. It gives Bad like an
        // unreadable length, where 65537 reads as a number and gives BodyTooBig.
        row("length past 32 bits", "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", HttpVerdict::Bad);
        row("short body", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc", HttpVerdict::NeedMore);
        // The chunked body is complete, so Bad comes from the encoding itself and not from bytes
        // still to come.
        row("chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", HttpVerdict::Bad);
        row("chunked with a length", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
            HttpVerdict::Bad);
        // Both refusals apply to this head. 70000 exceeds 65536, and that verdict wins even though
        // the encoding line is sent first.
        row("length tested before the encoding",
            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 70000\r\n\r\n", HttpVerdict::BodyTooBig);
        // Smuggling: two readers of these bytes could see different requests.
        row("two differing lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
            HttpVerdict::Bad);
        // Names match without regard to case, so this is one field sent twice; the repeat is
        // accepted because the values agree.
        row("identical lengths pass", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
            HttpVerdict::Ok);
        row("blank before colon", "POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", HttpVerdict::Bad);
        row("tab before colon", "GET / HTTP/1.1\r\nHost\t: a\r\n\r\n", HttpVerdict::Bad);
        row("empty name", "GET / HTTP/1.1\r\n  : a\r\n\r\n", HttpVerdict::Bad);
        row("line starting with blank", "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", HttpVerdict::Bad);
        row("line starting with tab", "GET / HTTP/1.1\r\n\tX: a\r\n\r\n", HttpVerdict::Bad);
        // The header's presence decides, not its value: empty and identity are refused just like
        // chunked.
        row("empty transfer encoding", "GET / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", HttpVerdict::Bad);
        row("identity transfer encoding", "GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", HttpVerdict::Bad);
    }
    void verdicts()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(HttpVerdict, verdict);
        QCOMPARE(verdictOf(buffer), verdict);
    }

    // The head may be 8192 bytes; it is refused only once its blank line can no longer start
    // within that limit.
    void headLimit_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<HttpVerdict>("verdict");
        QTest::newRow("8192 without a blank line") << headOf(8192) << HttpVerdict::NeedMore;
        QTest::newRow("8192 and CR") << headOf(8192) + "\r" << HttpVerdict::NeedMore;
        QTest::newRow("8192 and CR LF CR") << headOf(8192) + "\r\n\r" << HttpVerdict::NeedMore;
        QTest::newRow("8192 and the blank line") << headOf(8192) + "\r\n\r\n" << HttpVerdict::Ok;
        // 8193 bytes in all, yet the CR LF at offset 8191 may be the first half of a blank line
        // that starts in time. A plain test on the buffer's size would refuse it too early.
        QTest::newRow("8191, blank line cut after one byte") << headOf(8191) + "\r\n" << HttpVerdict::NeedMore;
        QTest::newRow("8193 without a blank line") << headOf(8193) << HttpVerdict::HeadTooBig;
        QTest::newRow("8192 and a letter") << headOf(8192) + "x" << HttpVerdict::HeadTooBig;
        // The blank line has arrived, but it starts at offset 8193, one past the limit, so being
        // complete does not save it.
        QTest::newRow("8193 and the blank line") << headOf(8193) + "\r\n\r\n" << HttpVerdict::HeadTooBig;
        QTest::newRow("8196 bytes, no blank line") << headOf(8192) + "\r\n\rx" << HttpVerdict::HeadTooBig;
    }
    void headLimit()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(HttpVerdict, verdict);
        QCOMPARE(verdictOf(buffer), verdict);
    }

    void fieldsAreReadAsSent()
    {
        HttpRequest request;
        int consumed = 0;
        // The method comes out in upper case and the path decoded, while target and query keep
        // their escapes. Of the two Host lines the first wins, and the blanks around dev-1 are
        // trimmed.
        const QByteArray buffer = "get /a%20b?x=%20 HTTP/1.1\r\nhost: a\r\nHOST: b\r\nX-Km-Dev:  dev-1 \r\n\r\n";
        QCOMPARE(km::parseHttpRequest(buffer, &request, &consumed), HttpVerdict::Ok);
        QCOMPARE(consumed, buffer.size());
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/a%20b?x=%20"));
        QCOMPARE(request.path, QStringLiteral("/a b"));
        QCOMPARE(request.query, QByteArray("x=%20"));
        QCOMPARE(request.header("Host"), QByteArray("a"));
        QCOMPARE(request.header("x-km-dev"), QByteArray("dev-1"));
        QVERIFY(request.body.isEmpty());
    }

    void pathDecoding_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("path");
        // A path that cannot be decoded does not fail the request: the verdict stays Ok, target
        // keeps the raw bytes and path is empty. A caller has to treat an empty path as unusable.
        QTest::newRow("bad hex") << QByteArray("/%zz") << QString();
        QTest::newRow("short escape") << QByteArray("/%4") << QString();
        QTest::newRow("escape at the end") << QByteArray("/%") << QString();
        QTest::newRow("decoded NUL") << QByteArray("/a%00b") << QString();
        QTest::newRow("letter") << QByteArray("/%41") << QStringLiteral("/A");
        QTest::newRow("plus stays") << QByteArray("/a+b") << QStringLiteral("/a+b");
        QTest::newRow("utf-8") << QByteArray("/%C3%A9") << QStringLiteral("/\u00e9");
    }
    void pathDecoding()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, path);
        HttpRequest request;
        QCOMPARE(km::parseHttpRequest("GET " + target + " HTTP/1.1\r\n\r\n", &request), HttpVerdict::Ok);
        QCOMPARE(request.path, path);
        QCOMPARE(request.target, target);
    }

    void pipelinedRequestsComeOneByOne()
    {
        const QByteArray first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
        const QByteArray second = "GET /b HTTP/1.1\r\n\r\n";
        QByteArray buffer = first + second;
        HttpRequest request;
        int consumed = 0;
        QCOMPARE(km::parseHttpRequest(buffer, &request, &consumed), HttpVerdict::Ok);
        QCOMPARE(consumed, first.size());
        QCOMPARE(request.body, QByteArray("abc"));
        // The parser starts at the front of the buffer, so the caller removes the 42 bytes
        // consumed; otherwise the first request would be read again.
        buffer.remove(0, consumed);
        QCOMPARE(km::parseHttpRequest(buffer, &request, &consumed), HttpVerdict::Ok);
        QCOMPARE(request.path, QStringLiteral("/b"));
        QCOMPARE(consumed, second.size());
    }

    void outputsStayUntouchedUnlessOk()
    {
        HttpRequest request;
        // KEEP and 77 are marks that neither buffer below would produce. The first has a whole
        // head and two of five body bytes, so a parser that filled fields on the way would
        // overwrite them.
        request.method = "KEEP";
        int consumed = 77;
        QCOMPARE(km::parseHttpRequest("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", &request, &consumed),
                 HttpVerdict::NeedMore);
        QCOMPARE(km::parseHttpRequest("GET / HTTP/2\r\n\r\n", &request, &consumed), HttpVerdict::Bad);
        QCOMPARE(request.method, QByteArray("KEEP"));
        QCOMPARE(consumed, 77);
    }

    void upgradeIsExactlyWebSocket()
    {
        HttpRequest request;
        QVERIFY(!request.isUpgrade());
        request.headers.insert("upgrade", "WebSocket");
        QVERIFY(request.isUpgrade());
        // A list is not accepted even though websocket is in it: the whole value has to match.
        request.headers.insert("upgrade", "websocket, h2c");
        QVERIFY(!request.isUpgrade());
    }

    void responsesAreWrittenWhole()
    {
        km::HttpResponse response = km::jsonContentType(404, "{}");
        QCOMPARE(km::writeHttpResponse(response),
                 QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n"
                            "Content-Length: 2\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                            "Connection: keep-alive\r\n\r\n{}"));
        response.status = 418;
        response.close = true;
        response.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
        const QByteArray written = km::writeHttpResponse(response);
        QVERIFY(written.startsWith("HTTP/1.1 418 Error\r\n"));
        // Extra headers go after the fixed ones and Connection ends the head, so this one string
        // checks the order as well.
        QVERIFY(written.contains("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}"));
    }

    // No caller can split a response with a line break in a header.
    void writerLeavesOutHeadersWithLineBreaks()
    {
        km::HttpResponse response = km::jsonContentType(200, "x");
        response.headers.append(qMakePair(QByteArray("X-A"), QByteArray("fine")));
        response.headers.append(qMakePair(QByteArray("X-B"), QByteArray("bad\r\nSet-Cookie: a=b")));
        response.headers.append(qMakePair(QByteArray("X-C\n"), QByteArray("bad")));
        // An extra header with a line break is dropped whole, but Content-Type stays as a line
        // with an empty value.
        response.contentType = "text/plain\r\nX-Evil: 1";
        const QByteArray written = km::writeHttpResponse(response);
        QVERIFY(written.contains("X-A: fine\r\n"));
        QVERIFY(!written.contains("Set-Cookie"));
        QVERIFY(!written.contains("bad"));
        QVERIFY(!written.contains("X-Evil"));
        QVERIFY(written.contains("Content-Type: \r\n"));
    }

    void reasonPhrases()
    {
        const QList<QPair<int, QByteArray>> table = {
            {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
            {405, "Method Not Allowed"}, {409, "Conflict"}, {410, "Gone"}, {413, "Content Too Large"},
            {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {503, "Service Unavailable"},
            {500, "Error"}, {302, "Error"}};
        for (const auto &[status, phrase] : table)
            QCOMPARE(km::httpReason(status), phrase);
    }

    void jsonErrorEscapes()
    {
        // Line feed and tab turn into spaces, while the quote and the backslash are escaped. The
        // emoji leaves as its four UTF-8 bytes.
        const km::HttpResponse response =
            km::jsonError(400, QStringLiteral("a\nb\tc\"d\\e") + QString::fromUcs4(U"\U0001F3B8"));
        QCOMPARE(response.body, QByteArray("{\"error\":\"a b c\\\"d\\\\e\xf0\x9f\x8e\xb8\"}"));
        QCOMPARE(response.contentType, QByteArray("application/json; charset=utf-8"));
        QVERIFY(!response.close);
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("html") << "index.html" << QByteArray("text/html; charset=utf-8");
        QTest::newRow("upper js") << "APP.JS" << QByteArray("text/javascript; charset=utf-8");
        QTest::newRow("json") << "a.json" << QByteArray("application/json; charset=utf-8");
        QTest::newRow("css") << "a.css" << QByteArray("text/css; charset=utf-8");
        QTest::newRow("manifest") << "a.webmanifest" << QByteArray("application/manifest+json");
        QTest::newRow("woff2") << "f.woff2" << QByteArray("font/woff2");
        // The last ending alone decides, so a.js.gz is not taken for a script and gets an empty
        // type.
        QTest::newRow("gz") << "a.js.gz" << QByteArray();
        QTest::newRow("no ending") << "README" << QByteArray();
    }
    void contentTypes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QCOMPARE(km::contentTypeFor(name), type);
    }

    void staticFilesStayUnderTheRoot()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("web"));
        writeFile(root + "/index.html", "<p>");
        writeFile(root + "/js/app.js", "1");
        writeFile(root + "/README", "r");
        writeFile(dir.filePath(QStringLiteral("secret.js")), "s");
        // The link's own path is inside the root and its target is not, so the lookup has to judge
        // the resolved path.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("secret.js")), root + "/out.js"));
        QDir().mkpath(root + "/folder.js");

        // The expected path is made canonical too, because the temporary folder may itself be
        // reached through a link.
        QCOMPARE(km::resolveStaticFile(root, QStringLiteral("/")), QFileInfo(root + "/index.html").canonicalFilePath());
        QCOMPARE(km::resolveStaticFile(root + "/", QStringLiteral("/js/app.js")),
                 QFileInfo(root + "/js/app.js").canonicalFilePath());
        // Several of these would lead to files that exist under the root, such as
        // /js/../index.html and /js//app.js. They are refused for how they are written, so a path
        // is not tidied up first. README exists too, but its name has no content type.
        const QStringList refused = {"", "index.html", "/js/", "/../secret.js", "/js/../index.html", "/js//app.js",
                                     "/./index.html", "/a\\b.js", "/c:.js", "/a\x01.js", "/README", "/missing.js",
                                     "/out.js", "/folder.js"};
        for (const QString &path : refused)
            QVERIFY2(km::resolveStaticFile(root, path).isEmpty(), qPrintable(path));
        // With no root in front, the path would name /index.html at the top of the file system, so
        // the answer must be empty.
        QVERIFY(km::resolveStaticFile(QString(), QStringLiteral("/")).isEmpty());
    }
};

KM_TEST(TestHttpCodec, "tst_httpcodec")
#include "tst_httpcodec.moc"

// Feeds arbitrary bytes to the LAN remote's HTTP request parser, as one connection's buffer and
// as a run of pipelined requests, and checks what every caller relies on: the consumed count
// never passes the buffer, the body is exactly the announced length, nothing is written unless
// the verdict is Ok, and a response built from what was parsed never gains a line.

#include "stage/remote/httpcodec.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool silenced = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    Q_UNUSED(silenced)

    QByteArray buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    for (int round = 0; round < 8 && !buffer.isEmpty(); ++round) {
        km::HttpRequest request;
        request.method = "UNTOUCHED";
        int consumed = -7;
        const km::HttpVerdict verdict = km::parseHttpRequest(buffer, &request, &consumed);
        if (verdict != km::HttpVerdict::Ok) {
            require(request.method == "UNTOUCHED" && consumed == -7);
            km::HttpVerdict noEnd = km::HttpVerdict::Ok;
            if (km::findHttpHeadEnd(buffer, &noEnd) < 0)
                require(noEnd == km::HttpVerdict::NeedMore || noEnd == km::HttpVerdict::HeadTooBig);
            break;
        }
        require(consumed > 0 && consumed <= buffer.size());
        const QByteArray length = request.header("content-length");
        require(request.body.size() == (length.isEmpty() ? 0 : length.toLongLong()));
        require(request.body.size() <= km::kHttpBodyLimit);
        require(request.header("transfer-encoding").isEmpty() && !request.headers.contains("transfer-encoding"));

        km::HttpResponse response = km::jsonError(400, request.path);
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            response.headers.append(qMakePair(it.key(), it.value()));
        response.headers.append(qMakePair(request.method, request.target));
        const QByteArray written = km::writeHttpResponse(response);
        const qsizetype headEnd = written.indexOf("\r\n\r\n");
        require(headEnd > 0);
        // Every header line the writer produced is one it meant to: no bare CR or LF inside.
        const QByteArray head = written.left(headEnd);
        require(head.count('\n') == head.count("\r\n"));
        require(written.size() - headEnd - 4 == response.body.size());
        buffer.remove(0, consumed);
    }
    return 0;
}

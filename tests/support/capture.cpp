/*
 * Points the stream's descriptor at a temporary file, reads the printed text back from there and
 * finally restores the descriptor.
 */
#include "capture.h"

#include <QString>

#include <unistd.h>

namespace km::test {

StreamCapture::StreamCapture(FILE *stream) : m_stream(stream)
{
    std::fflush(m_stream);
    m_file = std::tmpfile();
    m_saved = ::dup(::fileno(m_stream));
    ::dup2(::fileno(m_file), ::fileno(m_stream));
}

StreamCapture::~StreamCapture()
{
    std::fflush(m_stream);
    ::dup2(m_saved, ::fileno(m_stream));
    ::close(m_saved);
    std::fclose(m_file);
}

QStringList StreamCapture::takeLines()
{
    std::fflush(m_stream);
    std::fseek(m_file, m_read, SEEK_SET);
    QByteArray bytes;
    char buffer[4096];
    size_t got;
    // The stream's descriptor shares this file's offset, so reading to the end also puts it back
    // where the next print must land.
    while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
        bytes.append(buffer, qsizetype(got));
    m_read += long(bytes.size());
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace km::test

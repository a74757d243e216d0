#pragma once
// Captures what the code under test prints on a standard stream (stdout or stderr) into a
// temporary file for the life of the object.

#include <QByteArray>
#include <QStringList>

#include <cstdio>

namespace km::test {

class StreamCapture {
public:
    explicit StreamCapture(FILE *stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // Everything printed since the last call, as lines without their line feeds.
    QStringList takeLines();

private:
    FILE *m_stream;
    int m_saved = -1;
    FILE *m_file = nullptr;
    long m_read = 0;
};

} // namespace km::test

#pragma once
// Collects Qt's messages from every thread while it lives, so that a test fails on any
// warning it did not expect: the drivers warn from their own threads.

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

namespace km::test {

class StrictMessages {
public:
    StrictMessages() { previous = qInstallMessageHandler(&StrictMessages::handle); current() = this; }
    ~StrictMessages()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    StrictMessages(const StrictMessages &) = delete;
    StrictMessages &operator=(const StrictMessages &) = delete;

    // A warning that contains a match of pattern is expected.
    void allow(const QString &pattern)
    {
        QMutexLocker locker(&lock);
        allowed.append(QRegularExpression(pattern));
    }
    QStringList warnings() const
    {
        QMutexLocker locker(&lock);
        return warningLines;
    }
    QStringList debug() const
    {
        QMutexLocker locker(&lock);
        return debugLines;
    }
    bool warned(const QString &part) const { return !warnings().filter(part).isEmpty(); }
    bool logged(const QString &part) const { return !debug().filter(part).isEmpty(); }
    // The warnings that no allow() matched, one per line.
    QString unexpected() const
    {
        QMutexLocker locker(&lock);
        QStringList left;
        for (const QString &line : warningLines) {
            bool expected = false;
            for (const QRegularExpression &pattern : allowed)
                expected = expected || pattern.match(line).hasMatch();
            if (!expected)
                left.append(line);
        }
        return left.join(QLatin1Char('\n'));
    }

private:
    static StrictMessages *&current()
    {
        static StrictMessages *messages = nullptr;
        return messages;
    }

    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        StrictMessages *messages = current();
        if (!messages)
            return;
        QMutexLocker locker(&messages->lock);
        if (type == QtDebugMsg || type == QtInfoMsg)
            messages->debugLines.append(message);
        else
            messages->warningLines.append(message);
    }

    mutable QMutex lock;
    QList<QRegularExpression> allowed;
    QStringList warningLines;
    QStringList debugLines;
    QtMessageHandler previous = nullptr;
};

} // namespace km::test

#pragma once
// Collects the Qt debug and warning messages written while the object lives, and every
// message as Qt's default output would print it.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace km::test {

class MessageLog {
public:
    MessageLog() { previous = qInstallMessageHandler(&MessageLog::handle); current() = this; }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList debug;
    QStringList warnings;
    QStringList printed; // with what the message pattern adds, such as a category's name

    bool hasDebugStartingWith(const QString &prefix) const
    {
        for (const QString &line : debug) {
            if (line.startsWith(prefix))
                return true;
        }
        return false;
    }

private:
    static MessageLog *&current()
    {
        static MessageLog *log = nullptr;
        return log;
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (MessageLog *log = current()) {
            log->printed.append(qFormatLogMessage(type, context, message));
            if (type == QtDebugMsg)
                log->debug.append(message);
            else if (type == QtWarningMsg)
                log->warnings.append(message);
        }
    }

    QtMessageHandler previous = nullptr;
};

} // namespace km::test

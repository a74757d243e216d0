/*
 * Calls a Qt method by name and reports a failed call on the error line, once per class and
 * method. invokeByName tries the call first and consults the locked record only after a failure,
 * so calls that succeed never take the lock.
 */
#include "platform/invokebyname.h"

#include "platform/console.h"

#include <QByteArray>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace km {

namespace {

// Each class and name is said once: a missing slot is called on every press or tick.
bool firstTimeFor(const QByteArray &key)
{
    static QMutex mutex;
    static QSet<QByteArray> said;
    QMutexLocker lock(&mutex);
    if (said.contains(key))
        return false;
    said.insert(key);
    return true;
}

} // namespace

bool invokeByName(QObject *target, const char *member, Qt::ConnectionType type, QGenericArgument a0,
                  QGenericArgument a1, QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                  QGenericArgument a5)
{
    // A null target answers false without a message, as there is no class to name.
    if (!target)
        return false;
    if (QMetaObject::invokeMethod(target, member, type, a0, a1, a2, a3, a4, a5))
        return true;
    // The runtime class, so subclasses are reported separately.
    const QByteArray className = target->metaObject()->className();
    if (firstTimeFor(className + "::" + member))
        errLine("internal error: %s has no method %s for these arguments; calls to it are dropped",
                className.constData(), member);
    return false;
}

} // namespace km

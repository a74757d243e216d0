#pragma once
// A call by name across threads that does not fail in silence. QMetaObject::invokeMethod with
// a slot's name only finds out at run time that the slot was renamed or takes other
// arguments, and then drops the call with a warning nobody reads; on the stage that is a phone
// press or a vote that never arrives. This says once, per class and name, that the call could
// not be made, and tells the caller. A test looks every name the program calls this way up in
// its target's meta-object.
//
// Threading: callable on any thread, like invokeMethod; the once-only record is locked.

#include <QGenericArgument>
#include <QObject>

namespace km {

bool invokeByName(QObject *target, const char *member, Qt::ConnectionType type,
                  QGenericArgument a0 = QGenericArgument(), QGenericArgument a1 = QGenericArgument(),
                  QGenericArgument a2 = QGenericArgument(), QGenericArgument a3 = QGenericArgument(),
                  QGenericArgument a4 = QGenericArgument(), QGenericArgument a5 = QGenericArgument());

} // namespace km

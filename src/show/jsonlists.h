#pragma once
// List readers shared by the parsers of the data files.

#include <QStringList>

namespace km {

class JsonValue;

// One text per element of an Array, in order; an element that is not a String gives an empty
// text, so positions never shift. Anything but an Array gives an empty list.
QStringList jsonStringList(const JsonValue &value);

} // namespace km

/*
 * Turns a JSON array into a string list of the same length, so one index fits both.
 */
#include "jsonlists.h"

#include "json.h"

namespace km {

QStringList jsonStringList(const JsonValue &value)
{
    QStringList out;
    if (!value.isArray())
        return out;
    out.reserve(value.elements.size());
    for (const JsonValue &element : value.elements)
        out.append(element.isString() ? element.text : QString());
    return out;
}

} // namespace km

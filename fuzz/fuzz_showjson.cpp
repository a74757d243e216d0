// Feeds arbitrary text to the data files' JSON reader and, when it reads, to the show parser
// and the show check without a folder. Checks: a refusal says where; what was read, written
// and read again has the same members in the same order with the same keys and values and
// writes to the same text; numbers are finite; the show parsed from the written text gives the
// same warnings as the show parsed from the input.

#include "fuzzsupport.h"

#include "show/json.h"
#include "show/show.h"
#include "show/showcheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using km::JsonValue;
using km::fuzz::require;

namespace {

bool same(const JsonValue &a, const JsonValue &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case JsonValue::Bool:
        return a.boolValue == b.boolValue;
    case JsonValue::Number:
        return a.number == b.number;
    case JsonValue::String:
        return a.text == b.text;
    case JsonValue::Array:
        if (a.elements.size() != b.elements.size())
            return false;
        for (qsizetype i = 0; i < a.elements.size(); ++i) {
            if (!same(a.elements.at(i), b.elements.at(i)))
                return false;
        }
        return true;
    case JsonValue::Object:
        if (a.members.size() != b.members.size())
            return false;
        for (qsizetype i = 0; i < a.members.size(); ++i) {
            if (a.members.at(i).key != b.members.at(i).key || !same(a.members.at(i).value, b.members.at(i).value))
                return false;
        }
        return true;
    default:
        return true;
    }
}

void checkNumbers(const JsonValue &value)
{
    if (value.isNumber()) {
        require(std::isfinite(value.number));
        (void)value.toInt(-1);
    }
    for (const JsonValue &element : value.elements)
        checkNumbers(element);
    for (const km::JsonMember &member : value.members)
        checkNumbers(member.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error = QStringLiteral("stale");
    const JsonValue root = km::parseJson(text, &error);
    if (root.isUndefined()) {
        require(error.contains(QLatin1String(" at offset ")));
        return 0;
    }
    require(error.isEmpty());
    checkNumbers(root);

    const QByteArray written = km::writeJson(root);
    const JsonValue again = km::parseJson(written, &error);
    require(error.isEmpty() && same(again, root));
    require(km::writeJson(again) == written);

    const QStringList warnings = km::checkShow(km::parseShow(root), QString());
    require(km::checkShow(km::parseShow(again), QString()) == warnings);
    return 0;
}

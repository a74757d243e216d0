/*
 * Converts between JSON text and a tree of StageJson values, and reads, edits, compares and
 * patches such trees. Text enters through parse, where takeJsonValue moves the reader's tree into
 * StageJson nodes. Lookups answer a wrong kind or a missing member with a fallback or the shared
 * Undefined, while insert and append turn a value of another kind into the container they need.
 * The compact writer and compactLength use the same formatNumber but separate rules for text, so a
 * change to the output's form has to be made in both. Members stay in list order and are searched
 * from the front.
 */
#include "stage/stagejson.h"

#include "show/json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace km {

namespace {

// Built once, so that applyPatch can compare keys without making a string for each patch.
const QString &appendKey()
{
    static const QString key = QStringLiteral("$append");
    return key;
}

// The bound lies a little below 2^63 (about 9.22e18), so a value that passes can be cast to qint64
// without overflow. 3.0 passes; 3.5, NaN and 1e19 do not.
bool integralDouble(double value)
{
    return std::isfinite(value) && value >= -9.2e18 && value <= 9.2e18 && std::trunc(value) == value;
}

// The number's text in buffer (at least 48 bytes); returns its length.
qsizetype formatNumber(char *buffer, double number, bool isInteger)
{
    // No JSON form exists for these; null keeps every file and line readable.
    if (!std::isfinite(number)) {
        // No terminator is written here or below; callers go by the returned length.
        std::memcpy(buffer, "null", 4);
        return 4;
    }
    // The range is tested again because isInteger can be set without it, as the qint64 constructor
    // does. A flagged number beyond the bound is written in the general form instead of being
    // cast.
    if (isInteger && number >= -9.2e18 && number <= 9.2e18)
        return std::to_chars(buffer, buffer + 40, static_cast<qint64>(number)).ptr - buffer;
    // Seventeen significant digits read back as exactly the same double. The longest such text has
    // 24 characters, as in -1.2345678901234567e-308, so 40 bytes are enough and ".0" still fits
    // after it.
    qsizetype length = std::to_chars(buffer, buffer + 40, number, std::chars_format::general, 17).ptr - buffer;
    // So that a number that was not an integer reads back as one that is not.
    const QByteArrayView written(buffer, length);
    if (!written.contains('.') && !written.contains('e')) {
        // With isInteger false, 100.0 is first printed as 100 and leaves as 100.0.
        std::memcpy(buffer + length, ".0", 2);
        length += 2;
    }
    return length;
}

void appendNumber(QByteArray &out, double number, bool isInteger)
{
    char buffer[48];
    out.append(buffer, formatNumber(buffer, number, isInteger));
}

// The length appendJsonString gives the text, quotes included.
qint64 stringLength(const QString &text)
{
    // Starts with the two quotes. What is added are UTF-8 bytes, not characters, and must agree
    // with the escapes appendJsonString chooses.
    qint64 length = 2;
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const stop = p + text.size();
    for (; p < stop; ++p) {
        const char16_t c = *p;
        if (c >= 0x20 && c < 0x80)
            length += (c == u'"' || c == u'\\') ? 2 : 1;
        else if (c < 0x20)
            length += (c == 8 || c == 9 || c == 10 || c == 12 || c == 13) ? 2 : 6;
        else if (c < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(c) && p + 1 < stop && QChar::isLowSurrogate(p[1])) {
            // A surrogate pair is one code point of four UTF-8 bytes; the extra step keeps its low
            // half from being counted again.
            length += 4;
            ++p;
        } else
            length += QChar::isSurrogate(c) ? 6 : 3; // a lone surrogate is written as its \u escape
    }
    return length;
}

void appendIndented(QByteArray &out, const StageJson &value, int depth)
{
    // Empty containers fail this test and the next one, so they reach the compact writer and
    // appear as [] or {} on one line.
    if (value.kind == StageJson::Array && !value.items.isEmpty()) {
        out.append('[');
        for (qsizetype i = 0; i < value.items.size(); ++i) {
            out.append('\n');
            // Children are indented two spaces per level: those of the outermost array, at depth
            // 0, get two, and its closing bracket gets none.
            out.append(QByteArray(2 * (depth + 1), ' '));
            appendIndented(out, value.items.at(i), depth + 1);
            if (i + 1 < value.items.size())
                out.append(',');
        }
        out.append('\n');
        out.append(QByteArray(2 * depth, ' '));
        out.append(']');
    } else if (value.kind == StageJson::Object && !value.members.isEmpty()) {
        out.append('{');
        for (qsizetype i = 0; i < value.members.size(); ++i) {
            const StageJsonMember &member = value.members.at(i);
            out.append('\n');
            out.append(QByteArray(2 * (depth + 1), ' '));
            appendJsonString(out, member.key);
            out.append(": ", 2);
            appendIndented(out, member.value, depth + 1);
            if (i + 1 < value.members.size())
                out.append(',');
        }
        out.append('\n');
        out.append(QByteArray(2 * depth, ' '));
        out.append('}');
    } else {
        value.appendCompact(out);
    }
}

// As fromJsonValue, taking the reader's storage instead of copying it.
StageJson takeJsonValue(JsonValue &&source)
{
    StageJson value;
    // The kind is carried over by number, so the reader's kinds must keep the same numeric values
    // as StageJson::Kind.
    value.kind = StageJson::Kind(source.kind);
    switch (source.kind) {
    case JsonValue::Bool:
        value.boolValue = source.boolValue;
        break;
    case JsonValue::Number:
        value.number = source.number;
        value.isInteger = source.isInteger;
        break;
    case JsonValue::String:
        value.text = std::move(source.text);
        break;
    case JsonValue::Array:
        value.items.reserve(source.elements.size());
        // The loop variable is a non-const reference so that each element can be moved from; the
        // source tree must not be read afterwards.
        for (JsonValue &element : source.elements)
            value.items.append(takeJsonValue(std::move(element)));
        break;
    case JsonValue::Object:
        value.members.reserve(source.members.size());
        for (JsonMember &member : source.members)
            value.members.append(StageJsonMember {std::move(member.key), takeJsonValue(std::move(member.value))});
        break;
    default:
        break;
    }
    return value;
}

} // namespace

StageJson::StageJson(bool value) : kind(Bool), boolValue(value) {}

// A whole double is therefore written without a fraction: StageJson(2.0) gives 2, StageJson(2.5)
// gives 2.5.
StageJson::StageJson(double value) : kind(Number), isInteger(integralDouble(value)), number(value) {}

// The value is held as a double, so integers beyond 2^53 can lose their last digits:
// 9007199254740993 is stored as 9007199254740992.
StageJson::StageJson(qint64 value) : kind(Number), isInteger(true), number(double(value)) {}

StageJson::StageJson(const QString &value) : kind(String), text(value) {}

StageJson StageJson::makeNull()
{
    StageJson value;
    value.kind = Null;
    return value;
}

StageJson StageJson::makeArray()
{
    StageJson value;
    value.kind = Array;
    return value;
}

StageJson StageJson::makeObject()
{
    StageJson value;
    value.kind = Object;
    return value;
}

StageJson StageJson::fromJsonValue(const JsonValue &source)
{
    // takeJsonValue empties what it is given, so it gets a copy and the caller's value stays
    // whole.
    return takeJsonValue(JsonValue(source));
}

StageJson StageJson::parse(const QByteArray &bytes, QString *error)
{
    JsonValue read = parseJson(bytes, error);
    if (read.kind == JsonValue::Undefined)
        return StageJson();
    return takeJsonValue(std::move(read));
}

const StageJson &StageJson::undefinedValue()
{
    // value returns a reference, so a missing member needs an object that outlives the call.
    static const StageJson shared;
    return shared;
}

bool StageJson::toBool(bool fallback) const
{
    return kind == Bool ? boolValue : fallback;
}

double StageJson::toDouble(double fallback) const
{
    return kind == Number ? number : fallback;
}

int StageJson::toInt(int fallback) const
{
    if (kind != Number || !std::isfinite(number))
        return fallback;
    // Rounding and clamping happen while the number is still a double, because converting one
    // outside the int range is undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 gives INT_MAX.
    const double rounded = std::round(number); // half away from zero
    if (rounded >= double(INT_MAX))
        return INT_MAX;
    if (rounded <= double(INT_MIN))
        return INT_MIN;
    return int(rounded);
}

bool StageJson::toWholeNumber(qint64 *out) const
{
    if (kind != Number || !std::isfinite(number))
        return false;
    const double cut = std::trunc(number);
    // -2^63 is the lowest 64-bit value; 2^63 is one past the highest.
    if (cut < -9223372036854775808.0 || cut >= 9223372036854775808.0)
        return false;
    *out = static_cast<qint64>(cut);
    return true;
}

QString StageJson::toString(const QString &fallback) const
{
    return kind == String ? text : fallback;
}

// A member that holds Undefined still counts as present, which value alone cannot tell from a
// missing one; operator== depends on this.
bool StageJson::contains(const QString &key) const
{
    if (kind != Object)
        return false;
    return std::any_of(members.cbegin(), members.cend(), [&](const StageJsonMember &m) { return m.key == key; });
}

// The reference may point into this value's own members, so it must not be kept across a later
// insert or remove.
const StageJson &StageJson::value(const QString &key) const
{
    if (kind == Object) {
        for (const StageJsonMember &member : members) {
            if (member.key == key)
                return member.value;
        }
    }
    return undefinedValue();
}

void StageJson::insert(const QString &key, const StageJson &value)
{
    if (kind != Object) {
        kind = Object;
        items.clear();
        members.clear();
    }
    for (StageJsonMember &member : members) {
        if (member.key == key) {
            // An existing key keeps its position, so setting a member again does not change the
            // order of the output.
            member.value = value;
            return;
        }
    }
    members.append(StageJsonMember {key, value});
}

void StageJson::append(const StageJson &value)
{
    if (kind != Array) {
        kind = Array;
        items.clear();
        members.clear();
    }
    items.append(value);
}

void StageJson::remove(const QString &key)
{
    if (kind != Object)
        return;
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (members.at(i).key == key) {
            members.removeAt(i);
            return;
        }
    }
}

// A scalar or an empty container has depth 1; {"a":[1]} has depth 3.
int StageJson::depth() const
{
    int deepest = 0;
    if (kind == Array) {
        for (const StageJson &item : items)
            deepest = std::max(deepest, item.depth());
    } else if (kind == Object) {
        for (const StageJsonMember &member : members)
            deepest = std::max(deepest, member.value.depth());
    }
    return 1 + deepest;
}

// An array's own length does not count here, it is only searched for objects: [{"a":1,"b":2}]
// gives 2. longestArray does the reverse.
int StageJson::widestObject() const
{
    int widest = 0;
    if (kind == Array) {
        for (const StageJson &item : items)
            widest = std::max(widest, item.widestObject());
    } else if (kind == Object) {
        widest = int(members.size());
        for (const StageJsonMember &member : members)
            widest = std::max(widest, member.value.widestObject());
    }
    return widest;
}

int StageJson::longestArray() const
{
    int longest = 0;
    if (kind == Array) {
        longest = int(items.size());
        for (const StageJson &item : items)
            longest = std::max(longest, item.longestArray());
    } else if (kind == Object) {
        for (const StageJsonMember &member : members)
            longest = std::max(longest, member.value.longestArray());
    }
    return longest;
}

bool StageJson::operator==(const StageJson &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Undefined:
    case Null:
        return true;
    case Bool:
        return boolValue == other.boolValue;
    case Number:
        // isInteger is not compared, so 2 and 2.0 are equal although they are written differently.
        // NaN is unequal even to itself.
        return number == other.number;
    case String:
        return text == other.text;
    case Array:
        return items == other.items;
    case Object:
        // Member order does not matter. Equal sizes and a one-way search are enough as long as no
        // key occurs twice.
        if (members.size() != other.members.size())
            return false;
        for (const StageJsonMember &member : members) {
            if (!other.contains(member.key) || !(member.value == other.value(member.key)))
                return false;
        }
        return true;
    }
    return false;
}

void StageJson::appendCompact(QByteArray &out) const
{
    switch (kind) {
    case Undefined:
    // An Undefined member is written as null rather than left out, so it reads back as Null.
    case Null:
        out.append("null", 4);
        return;
    case Bool:
        if (boolValue)
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case Number:
        appendNumber(out, number, isInteger);
        return;
    case String:
        appendJsonString(out, text);
        return;
    case Array:
        out.append('[');
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0)
                out.append(',');
            items.at(i).appendCompact(out);
        }
        out.append(']');
        return;
    case Object:
        out.append('{');
        for (qsizetype i = 0; i < members.size(); ++i) {
            if (i > 0)
                out.append(',');
            appendJsonString(out, members.at(i).key);
            out.append(':');
            members.at(i).value.appendCompact(out);
        }
        out.append('}');
        return;
    }
}

qint64 StageJson::compactLength() const
{
    switch (kind) {
    case Undefined:
    case Null:
        return 4;
    case Bool:
        return boolValue ? 4 : 5;
    // The digits cannot be counted without producing them, so the number is formatted into a
    // scratch buffer by the writer's own function.
    case Number: {
        char buffer[48];
        return formatNumber(buffer, number, isInteger);
    }
    case String:
        return stringLength(text);
    case Array: {
        // Two brackets and a comma between neighbours: three items start at 2 + 2 = 4. The max
        // keeps an empty array at 2 instead of 1.
        qint64 length = 2 + std::max<qsizetype>(items.size() - 1, 0);
        for (const StageJson &item : items)
            length += item.compactLength();
        return length;
    }
    case Object: {
        qint64 length = 2 + std::max<qsizetype>(members.size() - 1, 0);
        // The 1 is the colon between key and value.
        for (const StageJsonMember &member : members)
            length += stringLength(member.key) + 1 + member.value.compactLength();
        return length;
    }
    }
    return 0;
}

QByteArray StageJson::toCompactJson() const
{
    QByteArray out;
    appendCompact(out);
    return out;
}

QByteArray StageJson::toIndentedJson() const
{
    QByteArray out;
    appendIndented(out, *this, 0);
    return out;
}

StageJson StageJson::applyPatch(const StageJson &document, const StageJson &patch)
{
    // This also ends the recursion. At the top level even a Null patch simply becomes the result;
    // removal happens only for members, in the loop below.
    if (patch.kind != Object)
        return patch;
    // The append form counts only when "$append" is the sole member; beside others it is merged as
    // an ordinary key.
    if (patch.members.size() == 1 && patch.members.at(0).key == appendKey()) {
        StageJson result = document.kind == Array ? document : makeArray();
        const StageJson &added = patch.members.at(0).value;
        // An array is added item by item: [1] patched with {"$append":[2,3]} gives [1,2,3]. To add
        // an array as a single item, wrap it: [[2,3]].
        if (added.kind == Array) {
            for (const StageJson &item : added.items)
                result.items.append(item);
        } else {
            result.items.append(added);
        }
        return result;
    }
    StageJson result = document.kind == Object ? document : makeObject();
    for (const StageJsonMember &member : patch.members) {
        // For a new key the recursion starts from Undefined and so from an empty object, which
        // drops nulls nested in the patch instead of storing them. {"a":1,"b":2} patched with
        // {"a":null,"c":{"d":null,"e":3}} gives {"b":2,"c":{"e":3}}.
        if (member.value.kind == Null)
            result.remove(member.key);
        else
            result.insert(member.key, applyPatch(result.value(member.key), member.value));
    }
    return result;
}

} // namespace km

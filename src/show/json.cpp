#include "show/json.h"

#include "show/hexdigit.h"

#include <QHash>
#include <QLatin1StringView>
#include <QStringDecoder>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace km {

namespace {

// Objects up to this many members find a repeated key by scanning; larger ones switch to a
// hash so that a document with very many members still reads in linear time.
constexpr size_t kLinearKeySearch = 16;
// Distinct keys remembered per document; enough for any data file, bounded for any other.
constexpr qsizetype kKeyCacheSize = 2048;
// Short string values repeat too (ids, colours, preset and group names): up to this many
// distinct ones of up to kSharedTextBytes bytes are decoded once per document and shared.
// Large rigs and many cues are mostly such values, and each unshared one is an allocation.
constexpr qsizetype kTextCacheSize = 8192;
constexpr qsizetype kSharedTextBytes = 48;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Four hex digits at p (the caller has checked that they are there), or -1.
int hexUnit(const char *p)
{
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(p[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

struct JsonReader {
    const char *begin = nullptr;
    const char *pos = nullptr;
    const char *end = nullptr;
    QString error;
    // Working space for reading faster, kept only while one document is read.
    std::vector<JsonValue> elementStack;
    std::vector<JsonMember> memberStack;
    QHash<QByteArrayView, QString> keyCache;
    QHash<QByteArrayView, QString> textCache;

    bool fail(const char *message)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1 at offset %2").arg(QLatin1StringView(message)).arg(qint64(pos - begin));
        return false;
    }

    void skipBlanks()
    {
        while (pos < end && isBlank(*pos))
            ++pos;
    }

    bool matches(const char *literal, qsizetype length) const
    {
        return end - pos >= length && std::memcmp(pos, literal, size_t(length)) == 0;
    }

    // depth counts the arrays and objects around the value.
    bool parseValue(JsonValue &value, int depth)
    {
        skipBlanks();
        if (pos == end)
            return fail("unexpected end of document");
        const char c = *pos;
        if (c == '{' || c == '[') {
            // Recursion per level: bound it rather than run out of stack.
            if (depth >= kJsonMaxDepth)
                return fail("nesting too deep");
            return c == '{' ? parseObject(value, depth + 1) : parseArray(value, depth + 1);
        }
        if (c == '"') {
            value.kind = JsonValue::String;
            return parseShared(value.text, textCache, kTextCacheSize, kSharedTextBytes);
        }
        if (c == '-' || isDigit(c))
            return parseNumber(value);
        if (matches("true", 4)) {
            value.kind = JsonValue::Bool;
            value.boolValue = true;
            pos += 4;
            return true;
        }
        if (matches("false", 5)) {
            value.kind = JsonValue::Bool;
            value.boolValue = false;
            pos += 5;
            return true;
        }
        if (matches("null", 4)) {
            value.kind = JsonValue::Null;
            pos += 4;
            return true;
        }
        return fail("unexpected character");
    }

    bool parseNumber(JsonValue &value)
    {
        const char *start = pos;
        const bool negative = *pos == '-';
        if (negative)
            ++pos;
        if (pos == end || !isDigit(*pos))
            return fail("bad number");
        const char *digits = pos;
        while (pos < end && isDigit(*pos))
            ++pos;
        const qsizetype digitCount = pos - digits;
        bool integer = true;
        if (pos < end && *pos == '.') {
            integer = false;
            ++pos;
            while (pos < end && isDigit(*pos))
                ++pos;
        }
        if (pos < end && (*pos == 'e' || *pos == 'E')) {
            integer = false;
            ++pos;
            if (pos < end && (*pos == '+' || *pos == '-'))
                ++pos;
            while (pos < end && isDigit(*pos))
                ++pos;
        }
        value.kind = JsonValue::Number;
        value.isInteger = integer;
        if (integer && digitCount <= 15) {
            // Exact in a double, so this gives what the text conversion would, much faster.
            qint64 whole = 0;
            for (const char *p = digits; p < pos; ++p)
                whole = whole * 10 + (*p - '0');
            value.number = negative ? -double(whole) : double(whole);
            return true;
        }
        bool ok = false;
        const double number = QByteArrayView(start, pos - start).toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return fail("bad number");
        value.number = number;
        return true;
    }

    bool parseString(QString &text)
    {
        if (pos == end || *pos != '"')
            return fail("expected a string");
        ++pos;
        text.clear();
        const char *run = pos;
        bool ascii = true;
        for (;;) {
            // Gather plain bytes; raw control characters are kept as they are.
            while (pos < end) {
                const char c = *pos;
                if (c == '"' || c == '\\')
                    break;
                ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
                ++pos;
            }
            if (pos == end)
                return fail("unterminated string");
            appendRun(text, run, pos - run, ascii);
            if (*pos == '"') {
                ++pos;
                return true;
            }
            ++pos; // the backslash
            if (pos == end)
                return fail("unterminated escape");
            const char escape = *pos++;
            switch (escape) {
            case '"': text.append(QLatin1Char('"')); break;
            case '\\': text.append(QLatin1Char('\\')); break;
            case '/': text.append(QLatin1Char('/')); break;
            case 'b': text.append(QChar(8)); break;
            case 'f': text.append(QChar(12)); break;
            case 'n': text.append(QChar(10)); break;
            case 'r': text.append(QChar(13)); break;
            case 't': text.append(QChar(9)); break;
            case 'u': {
                const int unit = end - pos >= 4 ? hexUnit(pos) : -1;
                if (unit < 0)
                    return fail("bad \\u escape");
                pos += 4;
                if (QChar::isHighSurrogate(char16_t(unit)) && end - pos >= 6 && pos[0] == '\\' && pos[1] == 'u') {
                    const int low = hexUnit(pos + 2);
                    if (low >= 0 && QChar::isLowSurrogate(char16_t(low))) {
                        const QChar pair[2] = {QChar(char16_t(unit)), QChar(char16_t(low))};
                        text.append(pair, 2);
                        pos += 6;
                        break;
                    }
                }
                // Unpaired surrogates and U+0000 are kept as the single code unit.
                text.append(QChar(char16_t(unit)));
                break;
            }
            default:
                return fail("unknown escape");
            }
            run = pos;
            ascii = true;
        }
    }

    static void appendRun(QString &text, const char *run, qsizetype length, bool ascii)
    {
        if (length == 0)
            return;
        if (ascii) {
            if (text.isEmpty())
                text = QString::fromLatin1(run, length);
            else
                text.append(QLatin1StringView(run, length));
            return;
        }
        // Malformed UTF-8 becomes U+FFFD; a byte-order mark inside a string is a character to
        // keep, not a mark to drop (as fromUtf8 would).
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // Straight into the text: a UTF-8 run never needs more UTF-16 units than it has bytes.
        const qsizetype old = text.size();
        text.resize(old + length);
        QChar *const start = text.data();
        const QChar *const stop = utf8.appendToBuffer(start + old, QByteArrayView(run, length));
        text.truncate(stop - start);
    }

    bool parseArray(JsonValue &value, int depth)
    {
        ++pos;
        value.kind = JsonValue::Array;
        skipBlanks();
        if (pos < end && *pos == ']') {
            ++pos;
            return true;
        }
        // Elements gather on a stack shared by all levels, and the array is then made in one
        // allocation of the right size.
        const size_t base = elementStack.size();
        for (;;) {
            JsonValue element;
            if (!parseValue(element, depth))
                return false;
            elementStack.push_back(std::move(element));
            skipBlanks();
            if (pos < end && *pos == ',') {
                ++pos;
                skipBlanks();
                continue;
            }
            if (pos < end && *pos == ']') {
                ++pos;
                break;
            }
            return fail("expected ',' or ']'");
        }
        const auto first = elementStack.begin() + qsizetype(base);
        value.elements = QList<JsonValue>(std::make_move_iterator(first), std::make_move_iterator(elementStack.end()));
        elementStack.erase(first, elementStack.end());
        return true;
    }

    // A string that documents repeat. An escape-free one of up to maxBytes bytes is decoded
    // once and its text shared by every later use, while the cache has room; any other goes
    // through parseString.
    bool parseShared(QString &text, QHash<QByteArrayView, QString> &cache, qsizetype maxEntries, qsizetype maxBytes)
    {
        if (pos < end && *pos == '"') {
            const char *start = pos + 1;
            const char *const stop = end - start > maxBytes ? start + maxBytes + 1 : end;
            const char *p = start;
            bool ascii = true;
            while (p < stop && *p != '"' && *p != '\\') {
                ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
                ++p;
            }
            if (p < stop && *p == '"') {
                const QByteArrayView bytes(start, p - start);
                pos = p + 1;
                const auto cached = cache.constFind(bytes);
                if (cached != cache.cend()) {
                    text = cached.value();
                    return true;
                }
                text.clear();
                appendRun(text, start, bytes.size(), ascii);
                if (cache.size() < maxEntries)
                    cache.insert(bytes, text);
                return true;
            }
        }
        return parseString(text);
    }

    // An object key. Most documents use a few keys over and over.
    bool parseKey(QString &key) { return parseShared(key, keyCache, kKeyCacheSize, end - begin); }

    bool parseObject(JsonValue &value, int depth)
    {
        ++pos;
        value.kind = JsonValue::Object;
        skipBlanks();
        if (pos < end && *pos == '}') {
            ++pos;
            return true;
        }
        // Members gather on a shared stack like array elements. A repeated key is found by
        // a scan while the object is small, and through a hash once it grows.
        const size_t base = memberStack.size();
        QHash<QString, size_t> index;
        for (;;) {
            skipBlanks();
            JsonMember member;
            if (!parseKey(member.key))
                return false;
            skipBlanks();
            if (pos == end || *pos != ':')
                return fail("expected ':'");
            ++pos;
            skipBlanks();
            if (!parseValue(member.value, depth))
                return false;

            const size_t count = memberStack.size() - base;
            size_t slot = count;
            if (index.isEmpty()) {
                for (size_t i = 0; i < count; ++i) {
                    if (memberStack[base + i].key == member.key) {
                        slot = i;
                        break;
                    }
                }
            } else {
                slot = index.value(member.key, count);
            }
            if (slot < count) {
                // A repeated key keeps its first place and takes the later value.
                memberStack[base + slot].value = std::move(member.value);
            } else {
                if (index.isEmpty() && count >= kLinearKeySearch) {
                    index.reserve(qsizetype(count) * 2);
                    for (size_t i = 0; i < count; ++i)
                        index.insert(memberStack[base + i].key, i);
                }
                if (!index.isEmpty())
                    index.insert(member.key, count);
                memberStack.push_back(std::move(member));
            }

            skipBlanks();
            if (pos < end && *pos == ',') {
                ++pos;
                continue;
            }
            if (pos < end && *pos == '}') {
                ++pos;
                break;
            }
            return fail("expected ',' or '}'");
        }
        const auto first = memberStack.begin() + qsizetype(base);
        value.members = QList<JsonMember>(std::make_move_iterator(first), std::make_move_iterator(memberStack.end()));
        memberStack.erase(first, memberStack.end());
        return true;
    }
};

void appendDouble(QByteArray &out, double number)
{
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 17);
    const qsizetype length = result.ptr - buffer;
    out.append(buffer, length);
    // Mark the number as a fraction so it reads back as one ("1e2" writes as "100.0").
    const QByteArrayView written(buffer, length);
    if (!written.contains('.') && !written.contains('e') && !written.contains("inf") && !written.contains("nan"))
        out.append(".0", 2);
}

// "\uXXXX" with lower-case digits, as the reader takes it back.
void appendUnitEscape(QByteArray &out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', hex[(unit >> 12) & 0xf], hex[(unit >> 8) & 0xf], hex[(unit >> 4) & 0xf], hex[unit & 0xf]};
    out.append(escape, 6);
}

void appendEscapedByte(QByteArray &out, char c)
{
    switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case 8: out.append("\\b", 2); return;
    case 9: out.append("\\t", 2); return;
    case 10: out.append("\\n", 2); return;
    case 12: out.append("\\f", 2); return;
    case 13: out.append("\\r", 2); return;
    default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        appendUnitEscape(out, char16_t(c));
    } else {
        out.append(c);
    }
}

} // namespace

bool JsonValue::toBool(bool defaultValue) const
{
    return kind == Bool ? boolValue : defaultValue;
}

double JsonValue::toDouble(double defaultValue) const
{
    return kind == Number ? number : defaultValue;
}

int JsonValue::toInt(int defaultValue) const
{
    if (kind != Number || std::isnan(number))
        return defaultValue;
    // Saturate: converting an out-of-range double to int is undefined.
    if (number >= 2147483648.0)
        return INT_MAX;
    if (number <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(number);
}

QString JsonValue::toString(const QString &defaultValue) const
{
    return kind == String ? text : defaultValue;
}

bool JsonValue::contains(const QString &key) const
{
    for (const JsonMember &member : members) {
        if (member.key == key)
            return true;
    }
    return false;
}

const JsonValue &JsonValue::value(const QString &key) const
{
    for (const JsonMember &member : members) {
        if (member.key == key)
            return member.value;
    }
    return undefined();
}

const JsonValue &JsonValue::readNumber(const QString &key, double *out, bool *has) const
{
    const JsonValue &found = value(key);
    if (found.kind == Number) {
        if (out)
            *out = found.number;
        if (has)
            *has = true;
    }
    return found;
}

void JsonValue::appendTo(QByteArray &out) const
{
    switch (kind) {
    case Undefined:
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
        // The range test keeps the cast to a 64-bit integer defined (and fails for NaN).
        if (isInteger && number >= -9.2e18 && number <= 9.2e18) {
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<qint64>(number));
            out.append(buffer, result.ptr - buffer);
        } else {
            appendDouble(out, number);
        }
        return;
    case String:
        appendJsonString(out, text);
        return;
    case Array:
        out.append('[');
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (i > 0)
                out.append(',');
            elements.at(i).appendTo(out);
        }
        out.append(']');
        return;
    case Object:
        out.append('{');
        for (qsizetype i = 0; i < members.size(); ++i) {
            if (i > 0)
                out.append(',');
            const JsonMember &member = members.at(i);
            appendJsonString(out, member.key);
            out.append(':');
            member.value.appendTo(out);
        }
        out.append('}');
        return;
    }
}

const JsonValue &JsonValue::undefined()
{
    static const JsonValue shared; // made once, thread-safe, never changed
    return shared;
}

JsonValue parseJson(const QByteArray &document, QString *error)
{
    JsonReader reader;
    reader.begin = document.constData();
    reader.pos = reader.begin;
    reader.end = reader.begin + document.size();
    JsonValue root;
    bool ok = reader.parseValue(root, 0);
    if (ok) {
        reader.skipBlanks();
        if (reader.pos != reader.end)
            ok = reader.fail("trailing data after the document");
    }
    if (!ok) {
        if (error)
            *error = reader.error;
        return JsonValue();
    }
    if (error)
        error->clear();
    return root;
}

QByteArray writeJson(const JsonValue &value)
{
    QByteArray out;
    value.appendTo(out);
    return out;
}

void appendJsonString(QByteArray &out, const QString &text)
{
    // Encodes UTF-16 to UTF-8 here, escaping on the way without a temporary. An unpaired
    // surrogate has no UTF-8 form: it is written as its \u escape, which reads back as the same
    // code unit. Any character in its place (toUtf8's question mark, or U+FFFD) would read back
    // as a different text, and two keys could become one.
    out.append('"');
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const stop = p + text.size();
    while (p < stop) {
        // Plain ASCII in one append.
        const char16_t *plain = p;
        while (p < stop && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\')
            ++p;
        if (p > plain) {
            const qsizetype count = p - plain;
            const qsizetype at = out.size();
            out.resize(at + count);
            char *dst = out.data() + at;
            for (qsizetype i = 0; i < count; ++i)
                dst[i] = char(plain[i]);
        }
        if (p == stop)
            break;
        char32_t code = *p++;
        if (code < 0x80) {
            appendEscapedByte(out, char(code));
            continue;
        }
        if (QChar::isHighSurrogate(code) && p < stop && QChar::isLowSurrogate(*p)) {
            code = QChar::surrogateToUcs4(char16_t(code), *p++);
        } else if (QChar::isSurrogate(code)) {
            appendUnitEscape(out, char16_t(code));
            continue;
        }
        char bytes[4];
        qsizetype length;
        if (code < 0x800) {
            bytes[0] = char(0xc0 | (code >> 6));
            bytes[1] = char(0x80 | (code & 0x3f));
            length = 2;
        } else if (code < 0x10000) {
            bytes[0] = char(0xe0 | (code >> 12));
            bytes[1] = char(0x80 | ((code >> 6) & 0x3f));
            bytes[2] = char(0x80 | (code & 0x3f));
            length = 3;
        } else {
            bytes[0] = char(0xf0 | (code >> 18));
            bytes[1] = char(0x80 | ((code >> 12) & 0x3f));
            bytes[2] = char(0x80 | ((code >> 6) & 0x3f));
            bytes[3] = char(0x80 | (code & 0x3f));
            length = 4;
        }
        out.append(bytes, length);
    }
    out.append('"');
}

} // namespace km

#pragma once
// The JSON value of the data files (show bundle, band profiles, venue book, fixture library)
// with its strict reader and compact writer. Members keep document order; a repeated key
// replaces the earlier value where the key first stood.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace km {

struct JsonMember;

class JsonValue {
public:
    enum Kind : std::int32_t { Undefined = 0, Null = 1, Bool = 2, Number = 3, String = 4, Array = 5, Object = 6 };

    Kind kind = Undefined;
    bool boolValue = false;
    bool isInteger = false;
    double number = 0.0;
    QString text;
    QList<JsonValue> elements;
    QList<JsonMember> members;

    bool isUndefined() const { return kind == Undefined; }
    bool isNull() const { return kind == Null; }
    bool isBool() const { return kind == Bool; }
    bool isNumber() const { return kind == Number; }
    bool isString() const { return kind == String; }
    bool isArray() const { return kind == Array; }
    bool isObject() const { return kind == Object; }
    // Given: present and not null.
    bool isGiven() const { return kind != Undefined && kind != Null; }

    bool toBool(bool defaultValue = false) const;
    double toDouble(double defaultValue = 0.0) const;
    // Truncated toward zero; saturates at the 32-bit limits. NaN, which only a hand-made value
    // can hold, gives the default.
    int toInt(int defaultValue = 0) const;
    QString toString(const QString &defaultValue = QString()) const;

    bool contains(const QString &key) const;
    const JsonValue &value(const QString &key) const;
    // Stores the member's number and sets *has only when the member is a Number.
    const JsonValue &readNumber(const QString &key, double *out, bool *has) const;

    void appendTo(QByteArray &out) const;

    static const JsonValue &undefined();
};

struct JsonMember {
    QString key;
    JsonValue value;
};

} // namespace km

// Both hold only Qt containers and plain fields, so lists may move them with memmove.
Q_DECLARE_TYPEINFO(km::JsonValue, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(km::JsonMember, Q_RELOCATABLE_TYPE);

namespace km {

// Parses a UTF-8 document. On failure returns Undefined and puts "<message> at offset <n>"
// into *error; on success clears *error.
JsonValue parseJson(const QByteArray &document, QString *error = nullptr);

QByteArray writeJson(const JsonValue &value);
void appendJsonString(QByteArray &out, const QString &text);

// The deepest nesting of arrays and objects the reader accepts.
inline constexpr int kJsonMaxDepth = 512;

} // namespace km

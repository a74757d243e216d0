#pragma once
// The stage app's own JSON value: the state document and its patches, every stage event,
// command argument and state file. A plain value, copied deeply (Qt's shared containers copy
// on write, so a copy never sees a later change of the original) and passed by value across
// threads. Text is read by the data files' reader and converted; the two writers here always
// produce text that reader accepts (a non-finite number, which only the program itself can
// compute, is written as null).
//
// Threading: a value belongs to the thread that holds it; the shared Undefined is built once
// under the language's one-time initialisation and never written.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace km {

class JsonValue;
struct StageJsonMember;

class StageJson {
public:
    enum Kind : std::int32_t { Undefined = 0, Null = 1, Bool = 2, Number = 3, String = 4, Array = 5, Object = 6 };

    Kind kind = Undefined;
    bool boolValue = false;
    bool isInteger = false;
    double number = 0.0;
    QString text;
    QList<StageJson> items;
    QList<StageJsonMember> members;

    StageJson() = default;
    StageJson(bool value);
    // isInteger when finite, whole and within +-9.2e18.
    StageJson(double value);
    StageJson(qint64 value);
    StageJson(int value) : StageJson(qint64(value)) {}
    StageJson(const QString &value);
    StageJson(const char *) = delete; // would pick bool

    static StageJson makeNull();
    static StageJson makeArray();
    static StageJson makeObject();
    static StageJson fromJsonValue(const JsonValue &value);
    // Undefined and "<reason> at offset <n>" in *error on a bad document (the reader refuses
    // nesting deeper than 512 levels, so no text can exhaust the stack here).
    static StageJson parse(const QByteArray &bytes, QString *error = nullptr);
    static const StageJson &undefinedValue();

    bool isObject() const { return kind == Object; }
    bool isArray() const { return kind == Array; }

    bool toBool(bool fallback = false) const;
    double toDouble(double fallback = 0.0) const;
    // Rounded half away from zero and clamped to the 32-bit range; fallback for anything but a
    // finite Number.
    int toInt(int fallback = 0) const;
    // The number cut toward zero into *out. False, leaving *out alone, for anything but a
    // Number and for NaN, an infinity or a number outside the 64-bit range (whose conversion
    // would be undefined); each caller picks its own fallback.
    bool toWholeNumber(qint64 *out) const;
    QString toString(const QString &fallback = QString()) const;
    bool contains(const QString &key) const;
    const StageJson &value(const QString &key) const;

    void insert(const QString &key, const StageJson &value);
    void append(const StageJson &value);
    void remove(const QString &key);

    int depth() const;
    int widestObject() const;
    int longestArray() const;

    bool operator==(const StageJson &other) const;
    bool operator!=(const StageJson &other) const { return !(*this == other); }

    QByteArray toCompactJson() const;
    QByteArray toIndentedJson() const;
    void appendCompact(QByteArray &out) const;
    // The length of toCompactJson, counted without writing it.
    qint64 compactLength() const;

    // Merge-patch: Null removes a member, an Object merges, {"$append": x} appends to an
    // array, anything else replaces. Neither argument is changed.
    static StageJson applyPatch(const StageJson &document, const StageJson &patch);
};

struct StageJsonMember {
    QString key;
    StageJson value;
};

} // namespace km

Q_DECLARE_TYPEINFO(km::StageJson, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(km::StageJsonMember, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(km::StageJson)

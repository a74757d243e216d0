/*
 * Converts between the QVariant values that QML and JavaScript deal in and the JSON tree used by
 * the stage code. Both directions recurse through lists and maps and share no state. Whole numbers
 * stay integers as long as they fit in 64 signed bits, and objects come out in key order because
 * they pass through a QVariantMap.
 */
#include "ui/stagevalues.h"

#include <QJSValue>
#include <QMetaType>
#include <QVariantHash>
#include <QVariantList>

#include <limits>

namespace km::ui {

namespace {

km::StageJson objectFrom(const QVariantMap &map)
{
    km::StageJson object = km::StageJson::makeObject();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), variantToJson(it.value()));
    return object;
}

} // namespace

km::StageJson variantToJson(const QVariant &value)
{
    // Tested first: an invalid variant would otherwise reach the last line and become an empty
    // string.
    if (!value.isValid() || value.isNull())
        return km::StageJson::makeNull();
    const int type = value.metaType().id();
    switch (type) {
    case QMetaType::Bool:
        return km::StageJson(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return km::StageJson(qint64(value.toLongLong()));
    case QMetaType::ULongLong: {
        // Read through a signed integer, a value past its top would wrap to a negative number.
        const qulonglong whole = value.toULongLong();
        // For example, 18446744073709551615 is written as a double near 1.8446744073709552e19: the
        // size is right, though the last digits are rounded.
        if (whole > qulonglong(std::numeric_limits<qint64>::max()))
            return km::StageJson(double(whole));
        return km::StageJson(qint64(whole));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return km::StageJson(value.toDouble());
    case QMetaType::QString:
        return km::StageJson(value.toString());
    case QMetaType::QVariantMap:
        return objectFrom(value.toMap());
    case QMetaType::QVariantHash:
        // toMap walks the hash in key order, as a map is walked.
        return objectFrom(value.toMap());
    default:
        break;
    }
    // This type has no constant id to use as a case label. toVariant unwraps the script value,
    // which is then converted afresh; a JavaScript undefined ends as null.
    if (type == qMetaTypeId<QJSValue>())
        return variantToJson(value.value<QJSValue>().toVariant());
    // Other sequences, such as a QStringList, arrive here.
    if (value.canConvert<QVariantList>()) {
        km::StageJson array = km::StageJson::makeArray();
        const QVariantList list = value.toList();
        for (const QVariant &element : list)
            array.append(variantToJson(element));
        return array;
    }
    if (value.canConvert<QVariantMap>())
        return objectFrom(value.toMap());
    // What is left is kept as its text, a QUrl for instance; a type without a text form gives an
    // empty string.
    return km::StageJson(value.toString());
}

QVariant jsonToVariant(const km::StageJson &value)
{
    switch (value.kind) {
    case km::StageJson::Undefined:
    case km::StageJson::Null:
        return QVariant();
    case km::StageJson::Bool:
        return QVariant(value.boolValue);
    case km::StageJson::Number: {
        // The literal 5 becomes a qlonglong, while 5.0 stays a double.
        qint64 whole = 0;
        // The reader flags every integer literal, however long: one past 64 bits stays a double.
        if (value.isInteger && value.toWholeNumber(&whole))
            return QVariant(qlonglong(whole));
        return QVariant(value.number);
    }
    case km::StageJson::String:
        return QVariant(value.text);
    case km::StageJson::Array: {
        QVariantList list;
        list.reserve(value.items.size());
        for (const km::StageJson &element : value.items)
            list.append(jsonToVariant(element));
        return QVariant(list);
    }
    case km::StageJson::Object: {
        // Insertion replaces, so the last of two members with the same key wins.
        QVariantMap map;
        for (const km::StageJsonMember &member : value.members)
            map.insert(member.key, jsonToVariant(member.value));
        return QVariant(map);
    }
    }
    return QVariant();
}

QVariantMap jsonToMap(const km::StageJson &value)
{
    // Callers cannot tell an empty object from a value of another kind; both give an empty map.
    if (!value.isObject())
        return {};
    return jsonToVariant(value).toMap();
}

QVariantMap jsonToVariantMap(const km::StageJson &document, const QString &key)
{
    return jsonToMap(document.value(key));
}

} // namespace km::ui

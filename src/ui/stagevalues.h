#pragma once
// Conversions between the values QML hands the back end (QVariant, as Qt gives JavaScript
// numbers, texts, arrays and objects to a slot) and the stage's own JSON value, which is what
// travels to and from the stage bus. The screens' stage link reads every map it shows through
// these, and turns the maps the App panel passes into its commands back into JSON.
//
// Pure functions, re-entrant, safe on any thread (the screens call them on the main thread).
// Nested values recurse without a depth limit of their own: what reaches them was bounded
// where it came in (the JSON reader refuses deep nesting, QML builds its own values).

#include "stage/stagejson.h"

#include <QVariant>
#include <QVariantMap>

namespace km::ui {

// An invalid or null variant (JavaScript null and undefined) becomes Null; an empty text stays
// a String. Whole numbers of every integer type and whole doubles become integer Numbers; an
// unsigned value above the signed 64-bit range becomes a Number of its double, since no signed
// integer holds it. Lists become Arrays, maps and hashes Objects (a map never turns into a
// list); a JavaScript value still wrapped as QJSValue is unwrapped first. Anything else
// becomes a String of its text, empty when Qt has none for it.
km::StageJson variantToJson(const QVariant &value);

// Undefined and Null give an invalid QVariant (QML reads undefined). An integer Number gives a
// qlonglong cut toward zero, or a double when it lies outside the signed 64-bit range; an
// Object gives a QVariantMap (key order, not insertion order).
QVariant jsonToVariant(const km::StageJson &value);

// The member key of document as a map; anything that is not an Object reads as an empty map.
QVariantMap jsonToVariantMap(const km::StageJson &document, const QString &key);

// The whole value as a map, empty when it is not an Object.
QVariantMap jsonToMap(const km::StageJson &value);

} // namespace km::ui

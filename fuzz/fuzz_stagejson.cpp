// Feeds arbitrary text to the stage JSON reader, as a document and as a document with a patch
// (split at the first byte 0x01), and checks what the state file and the pages rely on: what
// was read, written by either writer and read again, is equal with every member kept and
// writes to the same text; the counted length is the written length; a patch changes neither
// argument, and its result also survives writing.

#include "fuzzsupport.h"

#include "stage/stagejson.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>

using km::StageJson;
using km::fuzz::require;

namespace {

// Equal, and the same member keys in the same order at every level (operator== looks members
// up by key, so this also catches two members that became one).
bool sameShape(const StageJson &a, const StageJson &b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == StageJson::Array) {
        if (a.items.size() != b.items.size())
            return false;
        for (qsizetype i = 0; i < a.items.size(); ++i) {
            if (!sameShape(a.items.at(i), b.items.at(i)))
                return false;
        }
        return true;
    }
    if (a.kind == StageJson::Object) {
        if (a.members.size() != b.members.size())
            return false;
        for (qsizetype i = 0; i < a.members.size(); ++i) {
            if (a.members.at(i).key != b.members.at(i).key || !sameShape(a.members.at(i).value, b.members.at(i).value))
                return false;
        }
        return true;
    }
    return a == b;
}

// Every number the reader gives is finite, and the conversions stay defined.
void checkNumbers(const StageJson &value)
{
    if (value.kind == StageJson::Number) {
        require(std::isfinite(value.number));
        (void)value.toInt(-1);
    }
    for (const StageJson &item : value.items)
        checkNumbers(item);
    for (const km::StageJsonMember &member : value.members)
        checkNumbers(member.value);
}

// Written by both writers and read again: the same value, written the same.
void checkWriters(const StageJson &value)
{
    const QByteArray compact = value.toCompactJson();
    require(value.compactLength() == compact.size());
    QString error;
    const StageJson fromCompact = StageJson::parse(compact, &error);
    require(error.isEmpty() && sameShape(fromCompact, value) && fromCompact == value);
    require(fromCompact.toCompactJson() == compact);
    const StageJson fromIndented = StageJson::parse(value.toIndentedJson(), &error);
    require(error.isEmpty() && sameShape(fromIndented, value));
    require(fromIndented.depth() == value.depth() && fromIndented.widestObject() == value.widestObject()
            && fromIndented.longestArray() == value.longestArray());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    const km::fuzz::TwoParts input = km::fuzz::splitInput(data, size);

    QString error = QStringLiteral("stale");
    const StageJson document = StageJson::parse(input.first, &error);
    require((document.kind == StageJson::Undefined) != error.isEmpty());
    if (document.kind == StageJson::Undefined)
        return 0;
    checkNumbers(document);
    checkWriters(document);
    if (!input.hasRest)
        return 0;

    const StageJson patch = StageJson::parse(input.rest);
    if (patch.kind == StageJson::Undefined)
        return 0;
    const QByteArray documentBefore = document.toCompactJson();
    const QByteArray patchBefore = patch.toCompactJson();
    const StageJson patched = StageJson::applyPatch(document, patch);
    require(document.toCompactJson() == documentBefore && patch.toCompactJson() == patchBefore);
    require(patched.kind != StageJson::Undefined);
    checkWriters(patched);
    return 0;
}

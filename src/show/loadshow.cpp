/*
 * Opens a show from a folder or a show file and hands back either the checked show or the reason
 * it could not be read. The path is first settled to a folder, then the bundle in it is read under
 * a size limit, parsed, tested for its format version and turned into a Show. A step that fails
 * returns at once with ok still false, so later steps can rely on the earlier ones.
 */
#include "loadshow.h"

#include "boundedfile.h"
#include "json.h"
#include "showcache.h"
#include "showcheck.h"
#include "showtexts.h"
#include "stageappfolder.h"

#include <QDir>
#include <QFileInfo>

#include <climits>

namespace km {

namespace {

// What "format_version" held, for the message that refuses it.
QString describeFormatVersion(const JsonValue &value)
{
    switch (value.kind) {
    case JsonValue::Undefined:
        // A missing member arrives as Undefined, so the refusal says it got 0.
        return QStringLiteral("0");
    case JsonValue::Null:
        return QStringLiteral("null");
    case JsonValue::Bool:
        return value.boolValue ? QStringLiteral("true") : QStringLiteral("false");
    case JsonValue::Number:
        return QString::asprintf("%g", value.number);
    case JsonValue::String:
        return QStringLiteral("'%1'").arg(value.text);
    case JsonValue::Array:
        return QStringLiteral("an array");
    case JsonValue::Object:
        return QStringLiteral("an object");
    }
    return QString();
}

bool stageAppCanRun(const StageAppInfo &app, const StageAppFolder &found)
{
    return app.present && app.apiVersion <= 1 && found.pathValid && found.exists && found.hasIndex
        && found.hasManifest;
}

} // namespace

LoadedShow loadShow(const QString &path)
{
    LoadedShow result;
    const QFileInfo info(path);
    // A path that is not an existing directory, even a mistyped one, goes to the unpacker, whose
    // messages then become the result's.
    if (info.isDir()) {
        result.folder = path;
    } else {
        UnpackedShow unpacked = unpackShowFile(path);
        if (!unpacked.ok) {
            result.messages = unpacked.messages;
            return result;
        }
        result.folder = unpacked.folder;
    }

    const QString bundlePath = QDir(result.folder).filePath(bundleFileName.toString());
    QByteArray bytes;
    QString readError;
    if (!readBoundedFile(bundlePath, bundleMaxBytes, &bytes, &readError)) {
        result.messages << readError;
        return result;
    }

    QString error;
    const JsonValue root = parseJson(bytes, &error);
    // Undefined marks a parse failure; a document holding just null does parse and is refused by
    // the object test below.
    if (root.isUndefined()) {
        result.messages << QStringLiteral("'%1' is not valid JSON: %2").arg(bundlePath, error);
        return result;
    }
    if (!root.isObject()) {
        result.messages << QStringLiteral("'%1' does not contain a bundle object").arg(bundlePath);
        return result;
    }

    const JsonValue &format = root.value(QStringLiteral("format_version"));
    // The INT_MAX bound keeps the cast to int in the message below defined: 3000000000 counts as
    // unusable, not as newer.
    const bool wholeInRange = format.isNumber() && format.isInteger && format.number >= 1 && format.number <= INT_MAX;
    if (wholeInRange && format.number > bundleFormatMax) {
        result.messages << QStringLiteral(
                               "this show was made with a newer Ostrabell (bundle format %1, this reader understands up to %2)")
                               .arg(static_cast<int>(format.number))
                               .arg(bundleFormatMax);
        return result;
    }
    if (!wholeInRange) {
        result.messages << QStringLiteral("'%1' has no usable format_version (got %2)")
                               .arg(bundlePath, describeFormatVersion(format));
        return result;
    }

    result.show = parseShow(root);
    const StageAppFolder found = readStageAppFolder(result.show.stageApp, result.folder);
    // Depends on what the folder holds, so it follows parseShow, and it is set before checkShow is
    // given the show.
    result.show.stageApp.usable = stageAppCanRun(result.show.stageApp, found);
    result.ok = true;
    result.messages = checkShow(result.show, result.folder);
    return result;
}

} // namespace km

/*
 * Turns the parsed "stage_app" JSON of a show into plain records, and tests whether a text can be
 * an app id. parseStageAppInfo reads the top object and hands its "control_map" to
 * parseAppControlMap, which passes each object in "entries" on to parseAppControl. The parsers
 * report no errors; flags such as present, hasArgs and controlChannelGiven record what was found.
 * The id is stored as read, without a call to isStageAppId.
 */
#include "stageappinfo.h"

#include "showtexts.h"

namespace km {

namespace {

bool isIdStart(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
}

} // namespace

// Gives a record a mode even when no JSON object was read; parseStageAppInfo also uses this value
// as its fallback.
StageAppInfo::StageAppInfo()
    : serverMode(serverModeOff.toString())
{
}

AppControl parseAppControl(const JsonValue &value)
{
    AppControl control;
    if (!value.isObject())
        return control;
    control.kind = value.value(QStringLiteral("kind")).toString();
    control.number = value.value(QStringLiteral("number")).toInt(-1);
    control.action = value.value(QStringLiteral("action")).toString();
    const JsonValue &args = value.value(QStringLiteral("args"));
    if (args.isObject()) {
        control.args = args;
        control.hasArgs = true;
    }
    const JsonValue &range = value.value(QStringLiteral("range"));
    // [0, 127] gives rangeLow 0 and rangeHigh 127, while [5] leaves hasRange false and both bounds
    // at 0. The order is not tested: [127, 0] is kept as low 127 and high 0.
    if (range.isArray() && range.elements.size() == 2 && range.elements.at(0).isNumber()
        && range.elements.at(1).isNumber()) {
        control.rangeLow = range.elements.at(0).number;
        control.rangeHigh = range.elements.at(1).number;
        control.hasRange = true;
    }
    return control;
}

AppControlMap parseAppControlMap(const JsonValue &value)
{
    AppControlMap map;
    if (!value.isObject())
        return map;
    map.present = true;
    const JsonValue &channel = value.value(QStringLiteral("control_channel"));
    if (channel.isGiven()) {
        // Set before the value is tested, so a channel of 17 ends as given with controlChannel 0,
        // which differs from a member that is absent.
        map.controlChannelGiven = true;
        if (channel.isNumber()) {
            const int n = channel.toInt();
            if (n >= 1 && n <= 16)
                map.controlChannel = n;
        }
    }
    const JsonValue &entries = value.value(QStringLiteral("entries"));
    if (entries.isArray()) {
        for (const JsonValue &element : entries.elements) {
            // Elements that are not objects are dropped, so an index in map.entries need not match
            // the index in the JSON array.
            if (element.isObject())
                map.entries.append(parseAppControl(element));
        }
    }
    return map;
}

StageAppInfo parseStageAppInfo(const JsonValue &value)
{
    StageAppInfo info;
    if (!value.isObject())
        return info;
    info.present = true;
    info.id = value.value(QStringLiteral("id")).toString();
    info.version = value.value(QStringLiteral("version")).toString();
    info.apiVersion = value.value(QStringLiteral("api_version")).toInt(1);
    info.folder = value.value(QStringLiteral("folder")).toString();
    info.name = value.value(QStringLiteral("name")).toString();
    const JsonValue &settings = value.value(QStringLiteral("settings"));
    if (settings.isObject()) {
        info.settings = settings;
        info.hasSettings = true;
    }
    info.startPage = value.value(QStringLiteral("start_page")).toString();
    info.controlMap = parseAppControlMap(value.value(QStringLiteral("control_map")));
    const JsonValue &server = value.value(QStringLiteral("server"));
    if (server.isObject())
        info.serverMode = server.value(QStringLiteral("mode")).toString(info.serverMode);
    return info;
}

bool isStageAppId(const QString &text)
{
    // The length is tested first, so at(0) is not reached for an empty text. "my-app.2" passes;
    // "a" is too short and "-app" starts wrongly.
    if (text.size() < 2 || text.size() > 64 || !isIdStart(text.at(0).unicode()))
        return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isIdStart(c) && c != u'.' && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

} // namespace km

/*
 * Turns calls into text lines in a log, and works out derived sentences and lists afresh on each
 * read through the km::ui functions. Data comes in through applyValues or direct field writes and
 * leaves through getters that keep no cache, so a getter is as current as the fields it reads.
 * Song rows are the exception: they are worded on the way in and stored that way. A call's line is
 * logged before any signal or result that follows from it.
 */
#include "fakeback.h"

#include "ui/pickchoices.h"
#include "ui/remotewords.h"
#include "ui/typednumbers.h"
#include "ui/uicore/stagestatus.h"

#include <QDateTime>
#include <QMetaProperty>

namespace km::test {

namespace {

// Spells one argument by the type the variant holds. Integers take the default branch and
// QVariant's own text. Quotes inside a string are not escaped, so a"b is logged as "a"b".
QString callArgument(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
        // Fifteen significant digits hide binary rounding: 50000.0 is logged as 50000, and 0.1 +
        // 0.2 as 0.3 rather than 0.30000000000000004.
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

} // namespace

QStringList CallLog::callsTo(const QString &method) const
{
    // The bracket makes the whole name match: callsTo("reset") finds nothing in a log that holds
    // resetLight("r", "f").
    const QString prefix = method + QLatin1Char('(');
    QStringList found;
    for (const QString &call : m_calls) {
        if (call.startsWith(prefix))
            found.append(call);
    }
    return found;
}

void CallLog::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

void CallLog::note(const char *method, const QVariantList &arguments)
{
    QStringList parts;
    for (const QVariant &argument : arguments)
        parts.append(callArgument(argument));
    m_calls.append(QString::fromLatin1(method) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    emit callsChanged();
}

FakePreview::FakePreview(QObject *parent)
    : CallLog(parent)
{
    mark = {{QStringLiteral("on"), false}, {QStringLiteral("x"), 0.0}, {QStringLiteral("y"), 0.0}};
    hit = mark;
}

void FakePreview::setWatching(bool watching)
{
    // Logged before the comparison, so a repeated call still leaves a line while watchingChanged
    // stays quiet.
    note("setWatching", {watching});
    if (watching == m_watching)
        return;
    m_watching = watching;
    emit watchingChanged();
}

QStringList FakeApp::addressLinks() const
{
    QStringList links;
    for (const QString &address : addresses)
        links.append(km::ui::remoteAppLink(address, servingPort));
    return links;
}

QString FakeApp::oscLine() const { return km::ui::oscLine(oscListening, oscPort, oscError); }

QString FakeApp::servingLine() const { return km::ui::servingLine(serving, servingPort); }

QString FakeApp::deviceLine(const QVariantMap &device) const
{
    // The clock is read on each call, so a test that compares the words should give the device
    // times relative to now.
    return km::ui::pairedDeviceLine(device, QDateTime::currentMSecsSinceEpoch());
}

FakeStage::FakeStage(QObject *parent)
    : CallLog(parent)
    , m_app(new FakeApp(this))
{
    const auto tile = [](const char *label, const char *health, const char *headline, const char *detail) {
        return QVariantMap {{QStringLiteral("label"), QString::fromLatin1(label)},
                            {QStringLiteral("health"), QString::fromLatin1(health)},
                            {QStringLiteral("headline"), QString::fromLatin1(headline)},
                            {QStringLiteral("detail"), QString::fromLatin1(detail)}};
    };
    showTile = tile("Show", "trouble", "No show loaded", "Pick one on the Shows screen.");
    midiTile = tile("Stage Nerro", "waiting", "By hand",
                    "No MIDI socket picked. Fire cues from this screen, or choose one on Tonight.");
    lightsTile = tile("Lights", "waiting", "Nowhere", "The lights go nowhere tonight.");
    wallTile = tile("Wall", "waiting", "Off", "The wall is off tonight.");
    // runningTabs reads the app's present field, so its notification has to come from the app. Any
    // other change announced by FakeApp::changed, such as appName, repeats it too.
    connect(m_app, &FakeApp::changed, this, &FakeStage::runningTabsChanged);
}

void FakeStage::setSongs(const QVariantList &rows)
{
    QVariantList worded;
    worded.reserve(rows.size());
    for (const QVariant &row : rows) {
        QVariantMap song = row.toMap();
        // Replaces any "length" the caller gave. A row without perCue counts as false, and one
        // without lengthMs as 0.
        song.insert(QStringLiteral("length"),
                    km::ui::songLengthText(song.value(QStringLiteral("perCue")).toBool(),
                                           song.value(QStringLiteral("lengthMs")).toDouble()));
        worded.append(song);
    }
    // Compared after wording, because m_songs holds worded rows; the raw rows would look different
    // every time.
    if (worded == m_songs)
        return;
    m_songs = worded;
    emit songsChanged();
}

QVariantList FakeStage::bandChoices() const { return km::ui::namedChoices(bands); }

QVariantList FakeStage::screenChoices() const { return km::ui::screenChoices(screens); }

QVariantList FakeStage::midiChoices() const { return km::ui::midiChoices(midiPorts); }

QVariantList FakeStage::lineChoices() const { return km::ui::lineChoices(lightsLines); }

QVariantList FakeStage::venueChoices() const { return km::ui::namedChoices(venues); }

QVariantList FakeStage::countedVenueChoices() const { return km::ui::countedVenueChoices(venues); }

QString FakeStage::stageWidthText() const { return km::ui::metresText(stageWidthM); }

QString FakeStage::stageDepthText() const { return km::ui::metresText(stageDepthM); }

QString FakeStage::iPadShowsSentence() const { return km::ui::iPadShowsText(int(shows.size())); }

QVariantList FakeStage::runningTabs() const { return km::ui::runningTabs(m_app->present); }

void FakeStage::report(const QString &words)
{
    note("report", {words});
    emit said(words);
}

// QVariantMap iterates in key order, so on failure the names sorting before the bad one stay set:
// given armedIndex and an unknown nosuch, armedIndex keeps its new value. An empty map succeeds.
// why is written only on failure and must then point at a string.
bool applyValues(QObject *target, const QVariantMap &values, QString *why)
{
    const QMetaObject *meta = target->metaObject();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Finds inherited properties too. Looking the name up first makes a misspelling an error,
        // where QObject::setProperty would quietly add a dynamic property.
        const int index = meta->indexOfProperty(it.key().toUtf8().constData());
        if (index < 0) {
            *why = QStringLiteral("%1 has no property '%2'").arg(QString::fromLatin1(meta->className()), it.key());
            return false;
        }
        const QMetaProperty property = meta->property(index);
        QVariant value = it.value();
        // JSON numbers arrive as doubles and JSON lists as lists of variants: both convert.
        if (property.metaType().id() == QMetaType::QStringList && value.typeId() == QMetaType::QVariantList)
            value = value.toStringList();
        // Computed properties such as oscLine have no writer and are refused here. write converts
        // where it can, so 8000 read from JSON as a double fits the int oscPort.
        if (!property.isWritable() || !property.write(target, value)) {
            *why = QStringLiteral("%1's property '%2' would not take %3")
                       .arg(QString::fromLatin1(meta->className()), it.key(), value.toString());
            return false;
        }
    }
    return true;
}

} // namespace km::test

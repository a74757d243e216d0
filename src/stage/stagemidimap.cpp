/*
 * Keeps a table of rows, each tying an app action to a MIDI control, and turns incoming messages
 * into stage commands. open copies the setup, loads the learned bindings and builds the rows in
 * layers: the built-in rows, then the show's control map, then what was learned, each overriding
 * the one before. Two indexes hold row positions, by key and by control, so reindex has to follow
 * a change of binding. commandFor finds the row through the control index, builds an envelope from
 * its arguments and the message's value, and lets StageCommand::fromEnvelope decide whether that
 * is a valid command.
 */
#include "stage/stagemidimap.h"

#include "stage/stagecommand.h"
#include "stage/stagemidiparser.h"

#include <QDir>

#include <cmath>

namespace km {

namespace {

// A member of args whose value is a non-empty string, else an empty text.
QString textMember(const StageJson &args, const char *name)
{
    const StageJson &member = args.value(QLatin1String(name));
    return member.kind == StageJson::String ? member.text : QString();
}

// Ping and Hello are verbs too, but here they count as unknown, so a control bound to one gives no
// command.
bool isKnownAction(const QString &action)
{
    const StageCommand::Verb verb = StageCommand::verbFromName(action);
    return verb != StageCommand::NoVerb && verb != StageCommand::Ping && verb != StageCommand::Hello;
}

// Note 60 becomes "note:60". The channel is not part of the key because commandFor has already
// required the control channel.
QString midiKey(const QString &kind, int number)
{
    return kind + QLatin1Char(':') + QString::number(number);
}

StageJson objectWith(const QString &key, const StageJson &value)
{
    StageJson object = StageJson::makeObject();
    object.insert(key, value);
    return object;
}

StageMidiBinding makeRow(const QString &key, const QString &label, const QString &action,
                         const StageJson &args, bool hasArgs)
{
    StageMidiBinding row;
    row.key = key;
    row.label = label;
    row.action = action;
    row.args = args.kind == StageJson::Undefined ? StageJson::makeNull() : args;
    row.hasArgs = hasArgs;
    row.known = isKnownAction(action);
    return row;
}

// Half away from zero at four decimals, kept in doubles: a huge or non-finite x must not pass
// through an integer.
double roundTo4(double x)
{
    // 0.123456 becomes 1234.56, rounds to 1235 and gives 0.1235.
    return std::round(x * 10000.0) / 10000.0;
}

} // namespace

void StageMidiMap::open(const StageInputSetup &setup)
{
    // The state of an earlier open is cleared first, because load adds to m_learned and does not
    // empty it. With no folder m_filePath stays empty, and save then does nothing.
    m_setup = setup;
    m_learned.clear();
    m_warning.clear();
    m_learnKey.clear();
    m_filePath.clear();
    m_saveError.clear();
    if (!m_setup.learnedFolder.isEmpty()) {
        QDir().mkpath(m_setup.learnedFolder);
        m_filePath = QDir(m_setup.learnedFolder).absoluteFilePath(QStringLiteral("stage-controls.json"));
        // This has to come before rebuildRows, which applies m_learned. The result can be ignored,
        // since a failure leaves its text in m_warning and the rows are built either way.
        load();
    }
    rebuildRows();
}

// The key index is kept current during the build so that control map entries can find rows already
// made. If a key repeats, it leads to the last such row.
int StageMidiMap::appendRow(StageMidiBinding row)
{
    m_rows.append(std::move(row));
    const int at = int(m_rows.size()) - 1;
    m_keyIndex.insert(m_rows.at(at).key, at);
    return at;
}

// The keys must match those rebuildRows gives its built-in rows, so that a control map entry lands
// on the existing row instead of adding a second. They are also what the learned file stores, so
// changing a form cuts saved bindings off from their rows.
QString StageMidiMap::keyFor(const QString &action, const StageJson &args)
{
    if (action == QLatin1String("page")) {
        const QString page = textMember(args, "page");
        if (!page.isEmpty())
            return QStringLiteral("page:") + page;
    }
    if (action == QLatin1String("control")) {
        const QString id = textMember(args, "id");
        if (!id.isEmpty())
            return QStringLiteral("control:") + id;
    }
    if (action == QLatin1String("app.visible")) {
        const StageJson &value = args.value(QStringLiteral("value"));
        if (value.kind == StageJson::Bool)
            return value.boolValue ? QStringLiteral("app.visible:true") : QStringLiteral("app.visible:false");
    }
    if (action == QLatin1String("round.open")) {
        const QString kind = textMember(args, "kind");
        if (!kind.isEmpty())
            return QStringLiteral("round.open:") + kind;
    }
    if (action == QLatin1String("score.set") || action == QLatin1String("score.add")) {
        const QString team = textMember(args, "team");
        if (!team.isEmpty())
            return action + QLatin1Char(':') + team;
    }
    // What got no short key above is told apart by its whole arguments: app.visible with the text
    // "on" as value gives app.visible#{"value":"on"}. Member order counts, so the same arguments
    // in another order make another key.
    if (args.isObject() && !args.members.isEmpty())
        return action + QLatin1Char('#') + QString::fromUtf8(args.toCompactJson());
    return action;
}

void StageMidiMap::rebuildRows()
{
    m_rows.clear();
    m_keyIndex.clear();
    m_midiIndex.clear();

    for (const QString &page : m_setup.pageNames) {
        appendRow(makeRow(QStringLiteral("page:") + page, QStringLiteral("Page: %1").arg(page),
                          QStringLiteral("page"), objectWith(QStringLiteral("page"), StageJson(page)), true));
    }
    appendRow(makeRow(QStringLiteral("app.visible:true"), QStringLiteral("Show"), QStringLiteral("app.visible"),
                      objectWith(QStringLiteral("value"), StageJson(true)), true));
    appendRow(makeRow(QStringLiteral("app.visible:false"), QStringLiteral("Hide"), QStringLiteral("app.visible"),
                      objectWith(QStringLiteral("value"), StageJson(false)), true));
    StageMidiBinding opacity = makeRow(QStringLiteral("app.opacity"), QStringLiteral("Opacity"),
                                       QStringLiteral("app.opacity"), StageJson(), false);
    // Marked as scaled without setting bounds, so the binding's default min and max apply unless
    // the control map gives a range.
    opacity.scaled = true;
    appendRow(std::move(opacity));
    const char *const plain[][2] = {{"app.reload", "Reload"},
                                    {"round.close", "Close the round"},
                                    {"show.start", "Start"},
                                    {"show.stop", "Stop"}};
    for (const auto &fixed : plain) {
        const QString action = QLatin1String(fixed[0]);
        // The bare action serves as the key, just as keyFor returns it for an action without
        // arguments.
        appendRow(makeRow(action, QLatin1String(fixed[1]), action, StageJson(), false));
    }
    for (const QString &id : m_setup.controlIds) {
        appendRow(makeRow(QStringLiteral("control:") + id, QStringLiteral("Control: %1").arg(id),
                          QStringLiteral("control"), objectWith(QStringLiteral("id"), StageJson(id)), true));
    }

    for (const AppControl &entry : m_setup.controls) {
        const StageJson args = entry.hasArgs ? StageJson::fromJsonValue(entry.args) : StageJson::makeNull();
        const QString key = keyFor(entry.action, args);
        // Rows from earlier entries are found too, so two entries with the same key share one row
        // and the later one's valid settings win.
        int at = m_keyIndex.value(key, -1);
        if (at < 0) {
            QString label;
            // An unknown action still gets a row, which lets commandFor name it when its control
            // is moved.
            if (isKnownAction(entry.action)) {
                const QString argsText = args.isObject() ? QString::fromUtf8(args.toCompactJson()) : QString();
                label = QStringLiteral("%1 %2").arg(entry.action, argsText).trimmed();
            } else {
                label = QStringLiteral("Unknown: %1").arg(entry.action);
            }
            at = appendRow(makeRow(key, label, entry.action, args, entry.hasArgs));
        }
        // Taken only after appendRow, which can move the list's storage and would leave an earlier
        // reference dangling.
        StageMidiBinding &row = m_rows[at];
        row.fromBundle = true;
        // A non-finite bound is no number: the row keeps its own range.
        if (entry.hasRange && std::isfinite(entry.rangeLow) && std::isfinite(entry.rangeHigh)) {
            row.scaled = true;
            row.min = entry.rangeLow;
            row.max = entry.rangeHigh;
        }
        const bool kindOk = entry.kind == QLatin1String("note") || entry.kind == QLatin1String("cc")
            || entry.kind == QLatin1String("pc");
        // An unusable kind or number leaves whatever binding the row already had.
        if (kindOk && entry.number >= 0 && entry.number <= 127) {
            row.kind = entry.kind;
            row.number = entry.number;
        }
    }

    // The order matters: learned bindings override the map's, and reindex has to see the final
    // kinds and numbers.
    applyLearned();
    reindex();
}

void StageMidiMap::applyLearned()
{
    // Going through the rows rather than m_learned gives the binding to each row that shares the
    // key.
    for (StageMidiBinding &row : m_rows) {
        const auto found = m_learned.constFind(row.key);
        if (found == m_learned.constEnd())
            continue;
        row.kind = found->kind;
        row.number = found->number;
        row.learned = true;
    }
}

void StageMidiMap::reindex()
{
    m_keyIndex.clear();
    m_midiIndex.clear();
    for (int i = 0; i < m_rows.size(); ++i)
        m_keyIndex.insert(m_rows.at(i).key, i);
    // Learned bindings go last so that they win over the bundle's on the same control.
    for (const bool learnedPass : {false, true}) {
        for (int i = 0; i < m_rows.size(); ++i) {
            const StageMidiBinding &row = m_rows.at(i);
            // A later insert replaces an earlier one. If row 2 was learned on cc:7 and row 9 has
            // cc:7 from the bundle, the first pass stores 9 and the second puts 2 in its place.
            if (row.isBound() && row.learned == learnedPass)
                m_midiIndex.insert(midiKey(row.kind, row.number), i);
        }
    }
}

std::optional<StageMidiBinding> StageMidiMap::rowByKey(const QString &key) const
{
    const int at = m_keyIndex.value(key, -1);
    if (at < 0)
        return std::nullopt;
    // A copy, so the caller can keep it through a later rebuild.
    return m_rows.at(at);
}

// *command is written only on success. *unrecognised is set only when the control is bound to an
// unknown action, which tells that case from an unbound control.
bool StageMidiMap::commandFor(const StageMidiMessage &message, StageCommand *command,
                              QString *unrecognised) const
{
    if (!command || message.number < 0 || message.kind.isEmpty() || !message.onControlChannel)
        return false;
    const int at = m_midiIndex.value(midiKey(message.kind, message.number), -1);
    if (at < 0)
        return false;
    const StageMidiBinding &row = m_rows.at(at);
    if (!row.known) {
        if (unrecognised)
            *unrecognised = row.action;
        return false;
    }

    StageJson envelope = StageJson::makeObject();
    envelope.insert(QStringLiteral("v"), StageJson(qint64(1)));
    envelope.insert(QStringLiteral("t"), StageJson(QStringLiteral("cmd")));
    envelope.insert(QStringLiteral("cmd"), StageJson(row.action));
    const bool isControl = row.action == QLatin1String("control");
    if (row.hasArgs && row.args.isObject()) {
        for (const StageJsonMember &member : row.args.members) {
            // A control's "id" travels as "control_id"; for other actions an "id" argument is left
            // out of the envelope.
            if (member.key == QLatin1String("id")) {
                if (isControl)
                    envelope.insert(QStringLiteral("control_id"), member.value);
                continue;
            }
            envelope.insert(member.key, member.value);
        }
    }

    const bool takesValue = row.action == QLatin1String("app.opacity") || row.action == QLatin1String("app.visible")
        || isControl || row.action == QLatin1String("score.set") || row.action == QLatin1String("score.add");
    // Only a cc message passes on its position. Notes and pc messages, and actions that take no
    // value, send the row's fixed arguments alone.
    if (message.kind == QLatin1String("cc") && takesValue) {
        const double k = message.value;
        double x = k;
        // Without a range the switch point is the middle of 0..127: 63 hides and 64 shows.
        bool visible = k > 63.5;
        if (row.scaled) {
            // Maps 0..127 onto min..max: with 0 and 1, a value of 64 gives 64 / 127 = 0.50394,
            // rounded to 0.5039. A min above max reverses the direction.
            x = roundTo4((row.max - row.min) * (k / 127.0) + row.min);
            // A range so wide that the value overflows gives no number, hence no command.
            if (!std::isfinite(x))
                return false;
            // On a scaled row the middle of its own range is the switch point, so with 0 and 1 the
            // 0.5039 above shows.
            visible = x > (row.min + row.max) * 0.5;
        }
        // This comes after the row's arguments so that the live value replaces a fixed one: a cc
        // on the "Show" row hides when it is turned low.
        if (row.action == QLatin1String("app.visible"))
            envelope.insert(QStringLiteral("value"), StageJson(visible));
        else if (row.action == QLatin1String("score.add"))
            envelope.insert(QStringLiteral("delta"), StageJson(x));
        else
            envelope.insert(QStringLiteral("value"), StageJson(x));
    }

    // A missing "spec", or one that is not an object, becomes an empty object before the envelope
    // is checked.
    if (row.action == QLatin1String("round.open") && !envelope.value(QStringLiteral("spec")).isObject())
        envelope.insert(QStringLiteral("spec"), StageJson::makeObject());

    StageCommand made;
    if (!StageCommand::fromEnvelope(envelope, SourceMidi, &made))
        return false;
    *command = std::move(made);
    return true;
}

} // namespace km

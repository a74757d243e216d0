// Learning on the MIDI control map: binding a row to the control the technician moves, and
// keeping those bindings in "stage-controls.json" beside the app's saved state.

#include "stage/stagemidimap.h"

#include "platform/durablefile.h"
#include "show/boundedfile.h"
#include "stage/stagemidiparser.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace km {

namespace {

// rebuildRows accepts the same three kinds from the control map, so a new kind has to be added in
// both places.
bool isLearnableKind(const QString &kind)
{
    return kind == QLatin1String("note") || kind == QLatin1String("cc") || kind == QLatin1String("pc");
}

// A number rounded half away from zero when it is a finite number from 0 to 127, else -1: a
// huge or non-finite number must never pass through an integer conversion.
int midiNumberOf(const StageJson &value)
{
    if (value.kind != StageJson::Number || !std::isfinite(value.number))
        return -1;
    const double rounded = std::round(value.number);
    // Rounding comes before the range test: -0.4 gives 0 and 127.4 gives 127, but 127.5 becomes
    // 128 and gives -1.
    return rounded >= 0.0 && rounded <= 127.0 ? int(rounded) : -1;
}

StageJson learnedEntry(const QString &key, const LearnedMidiControl &control)
{
    StageJson entry = StageJson::makeObject();
    entry.insert(QStringLiteral("key"), StageJson(key));
    entry.insert(QStringLiteral("kind"), StageJson(control.kind));
    entry.insert(QStringLiteral("number"), StageJson(qint64(control.number)));
    return entry;
}

} // namespace

int StageMidiMap::learnedCount() const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const StageMidiBinding &row) { return row.learned; }));
}

bool StageMidiMap::beginLearn(const QString &key)
{
    // An unknown key leaves a learn that is already pending as it was; a known one replaces it.
    if (!m_keyIndex.contains(key))
        return false;
    m_learnKey = key;
    return true;
}

bool StageMidiMap::learn(const StageMidiMessage &message, QString *key, QString *sentence)
{
    if (m_learnKey.isEmpty() || message.number < 0 || message.kind.isEmpty())
        return false;
    // The pending learn survives this refusal, so the technician can move another control without
    // starting again.
    if (!message.onControlChannel) {
        if (sentence)
            *sentence = QStringLiteral("that control is on MIDI channel %1, which is the light trigger channel; move it "
                                       "to channel %2 and try again")
                            .arg(message.channel)
                            .arg(m_setup.controlChannel);
        return false;
    }
    // beginLearn checked the key, but if its row is gone by now the learn is dropped rather than
    // left pending for good.
    const int at = m_keyIndex.value(m_learnKey, -1);
    if (at < 0) {
        m_learnKey.clear();
        return false;
    }
    // The binding goes into m_learned, from which rebuilds and save work, and into the live row,
    // which spares a full rebuild. The two must stay in step.
    m_learned.insert(m_learnKey, LearnedMidiControl {message.kind, message.number});
    StageMidiBinding &row = m_rows[at];
    row.kind = message.kind;
    row.number = message.number;
    row.learned = true;
    // The key has to be handed out before m_learnKey is cleared.
    if (key)
        *key = m_learnKey;
    m_learnKey.clear();
    // Until this runs, m_midiIndex still leads from the row's former control to the row, and the
    // new control is not found.
    reindex();
    // A failed save does not undo the learn: the binding holds for this run, and takeSaveError
    // tells of the failure.
    save();
    return true;
}

bool StageMidiMap::resetLearn(const QString &key)
{
    if (!m_learned.remove(key))
        return false;
    // Learning overwrote the row's kind and number, so its earlier binding can only come back by
    // building the rows again from the setup.
    rebuildRows();
    save();
    return true;
}

int StageMidiMap::resetAllLearn()
{
    // This can be higher than learnedCount, because m_learned also keeps entries that have no row
    // at present.
    const int removed = int(m_learned.size());
    if (removed == 0)
        return 0;
    m_learned.clear();
    rebuildRows();
    save();
    return removed;
}

bool StageMidiMap::load()
{
    // No folder or no file yet is an ordinary start with nothing learned, so it gives true and no
    // warning.
    if (m_filePath.isEmpty() || !QFileInfo::exists(m_filePath))
        return true;
    QByteArray bytes;
    QString reason;
    if (!readBoundedFile(m_filePath, MaxLearnedFileBytes, &bytes, nullptr, &reason)) {
        m_warning = QStringLiteral("the learned MIDI controls could not be read (%1); tonight uses the app's own map")
                        .arg(reason);
        return false;
    }
    const StageJson document = StageJson::parse(bytes);
    // A missing "entries" member reads as Undefined, so such a document counts as broken, not as
    // an empty list.
    if (!document.isObject() || !document.value(QStringLiteral("entries")).isArray()) {
        QString why;
        const QString brokenPath = brokenPathFor(m_filePath);
        if (setAsideAsBroken(m_filePath, &why))
            m_warning = QStringLiteral("the learned MIDI controls could not be read and were set aside as %1; tonight "
                                       "uses the app's own map")
                            .arg(QFileInfo(brokenPath).fileName());
        else
            m_warning = QStringLiteral("the learned MIDI controls could not be read, nor set aside (%1); tonight uses "
                                       "the app's own map, and a control learned now replaces that file")
                            .arg(why);
        return false;
    }
    const QString fileAppId = document.value(QStringLiteral("app_id")).toString();
    // Another app's bindings are passed over without a warning. If either id is empty there is
    // nothing to compare and the entries are used.
    if (!fileAppId.isEmpty() && !m_setup.appId.isEmpty() && fileAppId != m_setup.appId)
        return true;
    int read = 0;
    for (const StageJson &entry : document.value(QStringLiteral("entries")).items) {
        if (!entry.isObject())
            continue;
        // Objects count before their contents are checked, so unusable ones use up the allowance
        // too.
        if (++read > MaxLearnedEntries)
            break;
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        const int number = midiNumberOf(entry.value(QStringLiteral("number")));
        // A bad entry is skipped alone and the rest still load. The key need not match a row,
        // since the rows are built later.
        if (key.isEmpty() || number < 0 || !isLearnableKind(kind))
            continue;
        m_learned.insert(key, LearnedMidiControl {kind, number});
    }
    return true;
}

bool StageMidiMap::save()
{
    if (m_filePath.isEmpty())
        return true;
    StageJson document = StageJson::makeObject();
    document.insert(QStringLiteral("v"), StageJson(qint64(1)));
    document.insert(QStringLiteral("app_id"), StageJson(m_setup.appId));
    StageJson entries = StageJson::makeArray();
    QSet<QString> written;
    for (const StageMidiBinding &row : std::as_const(m_rows)) {
        const auto found = m_learned.constFind(row.key);
        // Rows can share a key, for example when a page name occurs twice; the binding is still
        // written once.
        if (found == m_learned.cend() || written.contains(row.key))
            continue;
        written.insert(row.key);
        entries.append(learnedEntry(row.key, *found));
    }
    // Bindings whose row does not exist now are written as well, so they are not lost when the
    // app's pages or controls change. Sorting gives them a stable order in the file.
    QStringList others;
    for (auto it = m_learned.cbegin(); it != m_learned.cend(); ++it) {
        if (!written.contains(it.key()))
            others.append(it.key());
    }
    std::sort(others.begin(), others.end()); // by UTF-16 code units
    for (const QString &key : std::as_const(others))
        entries.append(learnedEntry(key, m_learned.value(key)));
    document.insert(QStringLiteral("entries"), entries);

    // QSaveFile writes beside the target and replaces it only at commit, so a failed write leaves
    // the previous file in place.
    QSaveFile file(m_filePath);
    bool saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (saved) {
        QByteArray text = document.toIndentedJson();
        text.append('\n');
        saved = file.write(text) == text.size();
        // commit stands first so that it runs even after a short write; the result is true only if
        // both succeeded.
        saved = file.commit() && saved;
    }
    m_saveError = saved ? QString() : file.errorString();
    if (!saved && m_saveError.isEmpty())
        m_saveError = QStringLiteral("the file could not be written");
    return saved;
}

QString StageMidiMap::takeSaveError()
{
    // Taking the text clears it, so one failure is reported once.
    return std::exchange(m_saveError, QString());
}

} // namespace km

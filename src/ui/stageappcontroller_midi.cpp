// The app controls as rows for the screens, and learning a pad or knob for one of them. The
// control map and the learned-controls file are the stage input's; every call here waits for
// its thread.

#include "ui/stageappcontroller.h"

#include "stage/stageinputhost.h"
#include "stage/stagemidimap.h"

#include <QVariant>

namespace km::ui {

namespace {

// "Note 36", "CC 21", "Program 0"; empty for any other kind, written exactly as the map has it.
QString bindingWords(const QString &kind, int number)
{
    if (kind == QLatin1String("note"))
        return QStringLiteral("Note %1").arg(number);
    if (kind == QLatin1String("cc"))
        return QStringLiteral("CC %1").arg(number);
    if (kind == QLatin1String("pc"))
        return QStringLiteral("Program %1").arg(number);
    return QString();
}

} // namespace

// "bound" needs both a kind and a number of 0 or more, so note 0 counts as bound while a row with
// an empty kind does not, whatever number it holds.
QVariantMap midiRowMap(const km::StageMidiBinding &binding)
{
    return QVariantMap{{QStringLiteral("key"), binding.key},
                       {QStringLiteral("label"), binding.label},
                       {QStringLiteral("action"), binding.action},
                       {QStringLiteral("kind"), binding.kind},
                       {QStringLiteral("number"), binding.number},
                       {QStringLiteral("bound"), !binding.kind.isEmpty() && binding.number >= 0},
                       {QStringLiteral("learned"), binding.learned},
                       {QStringLiteral("fromBundle"), binding.fromBundle},
                       {QStringLiteral("known"), binding.known},
                       {QStringLiteral("binding"), bindingWords(binding.kind, binding.number)}};
}


bool StageAppController::inputRunning() const { return m_wiring.inputHost && m_wiring.inputHost->running(); }

int StageAppController::midiControlChannel() const
{
    return m_wiring.inputHost ? m_wiring.inputHost->midiControlChannel() : 0;
}

// Three things must hold: the wiring says MIDI was opened, there is an input host, and the host
// itself reports MIDI live. Without a host the answer is false.
bool StageAppController::midiLive() const
{
    return m_wiring.midiOpen && m_wiring.inputHost && m_wiring.inputHost->midiLive();
}

bool StageAppController::oscListening() const { return m_wiring.inputHost && m_wiring.inputHost->oscListening(); }

int StageAppController::oscPort() const { return m_wiring.inputHost ? m_wiring.inputHost->oscPort() : 0; }

QString StageAppController::oscError() const
{
    return m_wiring.inputHost ? m_wiring.inputHost->oscError() : QString();
}

// The rows are rebuilt from nothing each time. When the input is not running they stay empty, and
// midiChanged goes out either way so the screens drop the old rows too.
void StageAppController::refreshMidi()
{
    m_midiRows.clear();
    if (inputRunning()) {
        const QList<km::StageMidiBinding> map = m_wiring.inputHost->controlMap();
        for (const km::StageMidiBinding &binding : map)
            m_midiRows.append(midiRowMap(binding));
    }
    emit midiChanged();
}

// A toggle for the screens: asking for the key already being learned calls the learning off. With
// "go" in m_learning, a second beginLearn("go") cancels it, while another key is put to the host
// as a new request.
void StageAppController::beginLearn(const QString &key)
{
    if (!inputRunning())
        return;
    if (key == m_learning) {
        m_wiring.inputHost->cancelLearn();
        m_learning.clear();
        m_learnNote.clear();
        emit midiChanged();
        return;
    }
    if (m_wiring.inputHost->beginLearn(key)) {
        // The key is kept after the host accepts it, since the test above takes m_learning as the
        // control now waiting for a pad or knob.
        m_learning = key;
        m_learnNote = QStringLiteral("Move the pad or the knob you want.");
    } else {
        m_learnNote = QStringLiteral("That control cannot be learned.");
    }
    emit midiChanged();
}

// The key and the note are cleared even without a host, so a screen cannot stay stuck on a
// learning prompt.
void StageAppController::cancelLearn()
{
    if (m_wiring.inputHost)
        m_wiring.inputHost->cancelLearn();
    m_learning.clear();
    m_learnNote.clear();
    emit midiChanged();
}

void StageAppController::resetLearn(const QString &key)
{
    // A false answer from the host ends it here: the rows and the note stay as they were and no
    // signal is sent.
    if (!m_wiring.inputHost || !m_wiring.inputHost->resetLearn(key))
        return;
    m_learnNote = QStringLiteral("Put back the way the show wrote it.");
    // The note is set before this call because refreshMidi sends the midiChanged that makes the
    // screens read it.
    refreshMidi();
}

void StageAppController::resetAllLearn()
{
    if (!m_wiring.inputHost)
        return;
    const int dropped = m_wiring.inputHost->resetAllLearn();
    m_learnNote = dropped != 0 ? QStringLiteral("%1 put back the way the show wrote them.").arg(dropped)
                               : QStringLiteral("Nothing was learned on this machine.");
    refreshMidi();
}

// The key is not used, since the whole map is read again. Kind and number go into the note as they
// come: "cc" and 21 give "Learned cc 21."
void StageAppController::onLearned(const QString &, const QString &kind, int number)
{
    m_learning.clear();
    m_learnNote = QStringLiteral("Learned %1 %2.").arg(kind).arg(number);
    refreshMidi();
}

// The map is not read again, only the prompt changes. The sentence also goes out through said,
// which StageController puts in its activity list.
void StageAppController::onLearnRefused(const QString &sentence)
{
    m_learning.clear();
    m_learnNote = sentence;
    emit midiChanged();
    emit said(sentence);
}

} // namespace km::ui

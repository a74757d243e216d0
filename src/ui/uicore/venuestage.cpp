/*
 * Keeps tonight's venue in the book and in the playing show in step. An edit fetches the venue
 * record, checks its input, changes the record and ends in commitEdit(), which rebuilds the show,
 * saves the book, words the outcome and emits changed(). A rename, or deleting a venue that is
 * neither tonight's nor the default, leaves the playing show alone and only saves and emits. Book,
 * shows, library and output may each be null, so every use tests for them. The lookups at the end
 * read tonight's show, not the show as written.
 */
#include "venuestage.h"

#include "lampcheckoutput.h"
#include "venue.h"

#include "show/fixturelibrary.h"
#include "show/show.h"
#include "show/showindex.h"

#include <QLocale>

#include <cmath>
#include <utility>

namespace km::ui {

namespace {

const QString kNoBook = QStringLiteral("There is nowhere to keep this: Kelmarra could not open its venue book.");

// The shortest text that reads back as the same number: 12, 12.5, 0.
QString metres(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// A typed "1e999" or "nan" is no size at all: the book could not hold it.
double givenSize(double value) { return std::isfinite(value) ? value : 0.0; }

} // namespace

VenueStage::VenueStage(const VenueStageSetup &setup, QObject *parent)
    : QObject(parent),
      m_tonightShow(setup.tonightShow),
      m_writtenShow(setup.writtenShow),
      m_book(setup.book),
      m_bookPath(setup.bookPath),
      m_library(setup.library),
      m_libraryPath(setup.libraryPath),
      m_output(setup.output),
      m_onApplied(setup.onApplied),
      m_openUniverses(setup.openUniverses)
{
    // Comes before the venue is laid over the show, which looks up tonight's venue in this book.
    if (m_book)
        m_book->ensureDefault();
    if (m_book && m_tonightShow && m_writtenShow) {
        // The library has to be in place first, because a swap to a model the show itself lacks
        // can only be resolved from it.
        loadLibraryForSwaps();
        applyVenue();
    }
}

VenueStage::~VenueStage()
{
    // A check still running would report to a stage that is gone.
    if (m_checkingCatalog && m_library)
        m_library->cancelUpdate();
    // Whatever this stage still holds on the output would go on standing in for the show.
    if (m_output)
        m_output->release();
}

void VenueStage::setOutput(LampCheckOutput *output, std::function<void()> onApplied, const QList<qint32> &openUniverses)
{
    m_output = output;
    m_onApplied = std::move(onApplied);
    m_openUniverses = openUniverses;
}

// The book is not asked for: without one there are still lights to list, just no venue changes.
bool VenueStage::lightsReady() const { return m_tonightShow && m_writtenShow; }

QList<Venue> VenueStage::venues() const
{
    if (!m_book)
        return {};
    return QList<Venue>(m_book->venues.cbegin(), m_book->venues.cend());
}

QString VenueStage::venueId() const { return m_book ? m_book->tonight : QString(); }

// Gives the book's own record, not a copy, or null when there is no book or it has no venue under
// tonight's id.
const Venue *VenueStage::tonightVenue() const { return m_book ? m_book->findVenue(m_book->tonight) : nullptr; }

QString VenueStage::venueName() const
{
    const Venue *venue = tonightVenue();
    return venue ? venue->name : QStringLiteral("Default");
}

// Width and depth fall back to the main rig independently: a venue 12 wide with no depth, over a
// rig 10 by 8, gives 12 by 8. A result of 0 means that no size is known.
double VenueStage::stageWidthM() const
{
    const Venue *venue = tonightVenue();
    if (venue && venue->stageWidthM > 0)
        return venue->stageWidthM;
    return m_tonightShow ? m_tonightShow->mainRig.stageWidth : 0.0;
}

double VenueStage::stageDepthM() const
{
    const Venue *venue = tonightVenue();
    if (venue && venue->stageDepthM > 0)
        return venue->stageDepthM;
    return m_tonightShow ? m_tonightShow->mainRig.stageDepth : 0.0;
}

Venue *VenueStage::venueForEdit(QString *words)
{
    if (m_book) {
        if (Venue *venue = m_book->findVenue(m_book->tonight))
            return venue;
        // Reached when tonight's id names no venue in the book. The default is put in place and
        // the lookup tried once more; words are set only if that fails too.
        m_book->ensureDefault();
        if (Venue *venue = m_book->findVenue(m_book->tonight))
            return venue;
    }
    if (words)
        *words = kNoBook;
    return nullptr;
}

// An empty result also covers having no book, so callers treat that case as nothing to complain
// about.
QString VenueStage::saveBook()
{
    if (!m_book)
        return {};
    QString error;
    if (saveVenueBook(*m_book, &error, m_bookPath))
        return {};
    // Empty means success to the callers, so a failure that came without a text must be given one.
    if (error.isEmpty())
        error = QStringLiteral("the venue book could not be written");
    // Each text is kept once, so a disk that refuses every save does not fill the list with
    // repeats.
    if (!m_saveProblems.contains(error))
        m_saveProblems.append(error);
    return error;
}

void VenueStage::putWords(QString *words, const QString &sentence, const QString &saveError) const
{
    if (!words)
        return;
    // With the book kept and no sentence to say, *words is left as the caller had it.
    if (saveError.isEmpty()) {
        if (!sentence.isEmpty())
            *words = sentence;
        return;
    }
    // The edit plays tonight either way; the person must know the next start will not have it.
    QString reason = saveError;
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    if (sentence.isEmpty()) {
        *words = QStringLiteral("This machine could not keep that change: %1.").arg(reason);
        return;
    }
    // The full stops are cut so that both parts join into one sentence: "Venue forgotten." and
    // "disk full." give "Venue forgotten; this machine could not keep it: disk full."
    QString head = sentence;
    if (head.endsWith(QLatin1Char('.')))
        head.chop(1);
    *words = QStringLiteral("%1; this machine could not keep it: %2.").arg(head, reason);
}

// The show is rebuilt before the save, so the edit plays even if the book cannot be written.
// changed() comes last, when listeners can already read the new show, the words and any save
// problem.
void VenueStage::commitEdit(QString *words, const QString &sentence)
{
    applyVenue();
    const QString saveError = saveBook();
    putWords(words, sentence, saveError);
    emit changed();
}

void VenueStage::hold(const ChannelValues &values)
{
    if (m_output)
        m_output->hold(values);
}

void VenueStage::release()
{
    // Whatever was held is gone, so nothing may still claim to be flashing or previewed.
    m_flashingId.clear();
    m_previewLookId.clear();
    if (m_output)
        m_output->release();
}

void VenueStage::endPreviewForVenueChange()
{
    // Without a preview nothing is released or emitted, so the venue change that follows is then
    // the only thing to send changed().
    if (m_previewLookId.isEmpty())
        return;
    release();
    emit changed();
}

bool VenueStage::pickVenue(const QString &venueId, QString *words)
{
    if (!m_book)
        return false;
    const QString id = venueId.isEmpty() ? QStringLiteral("default") : venueId;
    // The check comes before anything is ended, so a refused pick leaves a running calibration or
    // preview untouched.
    if (!m_book->findVenue(id)) {
        if (words)
            *words = QStringLiteral("That venue is not in the book.");
        return false;
    }
    // Calibration and preview are ended while the venue they were started in is still tonight's;
    // only then does the id move on.
    if (isCalibrating())
        endCalibration();
    endPreviewForVenueChange();
    m_book->tonight = id;
    QString sentence;
    if (const Venue *venue = tonightVenue()) {
        // One difference reads "(1 light different)", three read "(3 lights different)", and none
        // gets the sentence that the show plays as written.
        const int n = venue->differenceCount();
        sentence = n > 0 ? QStringLiteral("Tonight: %1 (%2 light%3 different).")
                               .arg(venue->name)
                               .arg(n)
                               .arg(n == 1 ? QString() : QStringLiteral("s"))
                         : QStringLiteral("Tonight: %1. Nothing changed yet - the show plays as written.").arg(venue->name);
    } else {
        sentence = QStringLiteral("Playing the show as it was written.");
    }
    commitEdit(words, sentence);
    return true;
}

QString VenueStage::newVenue(const QString &name, QString *words)
{
    if (!m_book)
        return {};
    // The id is copied out before pickVenue() goes back to the book. Picking also saves, so the
    // new venue needs no save of its own.
    const QString id = m_book->newVenue(name).venueId;
    pickVenue(id, words);
    return id;
}

bool VenueStage::renameVenue(const QString &venueId, const QString &name)
{
    if (!m_book)
        return false;
    Venue *venue = m_book->findVenue(venueId);
    const QString trimmed = name.trimmed();
    if (!venue || trimmed.isEmpty())
        return false;
    venue->name = trimmed;
    // The error text is not handed to the caller here, but saveBook() still adds it to
    // saveProblems().
    saveBook();
    emit changed();
    return true;
}

bool VenueStage::deleteVenue(const QString &venueId, QString *words)
{
    if (!m_book)
        return false;
    const bool isDefault = venueId == QLatin1String("default");
    // Has to be read before the removal, while the book still holds the deleted venue and
    // tonight's id as they were.
    const bool wasTonight = venueId == m_book->tonight;
    if (!m_book->removeVenue(venueId))
        return false;
    const QString sentence = isDefault ? QStringLiteral("The default room is empty again; the show plays as it was written.")
                                       : QStringLiteral("Venue forgotten.");
    // Only these two cases touch the playing show. Forgetting some other venue needs no rebuild
    // and leaves a calibration or preview running.
    if (wasTonight || isDefault) {
        if (isCalibrating())
            endCalibration();
        endPreviewForVenueChange();
        commitEdit(words, sentence);
    } else {
        putWords(words, sentence, saveBook());
        emit changed();
    }
    return true;
}

bool VenueStage::setStageSize(double widthM, double depthM, QString *words)
{
    Venue *venue = venueForEdit(words);
    if (!venue)
        return false;
    // From here on an infinite or undefined number is 0 and so counts as a side that was not
    // given.
    widthM = givenSize(widthM);
    depthM = givenSize(depthM);
    double width = 0;
    double depth = 0;
    if (!(widthM > 0)) {
        depth = depthM > 0 ? depthM : 0.0;
    } else if (depthM > 0) {
        // With both sides given, 12 by 8 passes and 0.5 by 8 is refused. The record is written
        // only further down, so a refusal leaves it as it was.
        if (widthM < 1 || widthM > 60 || depthM < 1 || depthM > 60) {
            if (words)
                *words = QStringLiteral("A stage is between 1 and 60 metres each way.");
            return false;
        }
        width = widthM;
        depth = depthM;
    } else {
        width = widthM;
    }
    // A 0 stored here means not given: stageWidthM() and stageDepthM() then answer with the main
    // rig's size.
    venue->stageWidthM = width;
    venue->stageDepthM = depth;
    commitEdit(words, width > 0 ? QStringLiteral("The stage is %1 by %2 metres tonight.").arg(metres(width), metres(depth))
                                : QStringLiteral("The stage is whatever the kit says."));
    return true;
}

// The first rig with the id wins. The pointer leads into tonight's show, which applyVenue()
// rebuilds in place, so look the rig up again after an edit and do not keep it.
const Rig *VenueStage::rigById(const QString &rigId) const
{
    if (!m_tonightShow)
        return nullptr;
    for (const Rig *rig : showRigs(*m_tonightShow)) {
        if (rig->rigId == rigId)
            return rig;
    }
    return nullptr;
}

// Searches only the named rig, so the same fixture id in another rig is not found by mistake. The
// light is the one tonight plays, with the venue's changes in it.
const Fixture *VenueStage::fixtureById(const QString &rigId, const QString &fixtureId) const
{
    const Rig *rig = rigById(rigId);
    if (!rig)
        return nullptr;
    for (const Fixture &light : rig->fixtures) {
        if (light.fixtureId == fixtureId)
            return &light;
    }
    return nullptr;
}

} // namespace km::ui

/*
 * Holds the state a Lights page reads and records the verbs it calls. Plain properties are written
 * straight into members, while lights, flashing and venueId have setters because a write must also
 * reach the rows model or the log. Verbs called by the page, by the rows model and on the preview
 * fake all end in log(), so one list shows their order. State that a verb would alter in a real
 * back end stays put until the test sets it. The preview fake borrows the stage fake, which must
 * therefore outlive it.
 */
#pragma once
// A stand-in for the screen back end as the Lights screen sees it: every venue member the page
// reads is a plain writable property, every verb it calls is written into one call log as
// "name(arg,arg)" and changes nothing, and the lists the model search returns are whatever the
// test set. A test sets the properties, then calls announce() for the back end's venueChanged.
// The light rows are the real rows model, handed the rows the test set as the back end hands
// them; its verbs and typed panels call this stand-in. The preview stand-in writes its sampling
// switch into the same log.

#include "ui/lightrowsmodel.h"
#include "ui/pickchoices.h"
#include "ui/typednumbers.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace km::test {

// A MEMBER property compares before it writes, so setting an equal value emits nothing. The braces
// start bools at false and numbers at 0. The expansion ends in private:, so a plain member
// declared after it needs its own access label.
#define KM_FAKE_PROPERTY(Type, name, Notify)                                                                 \
    Q_PROPERTY(Type name MEMBER m_##name NOTIFY Notify)                                                      \
public:                                                                                                      \
    Type m_##name {};                                                                                        \
                                                                                                             \
private:

// QObject has to be the first base, as moc requires. LightsBackEnd supplies the verbs that are
// marked override below.
class LightsStageFake : public QObject, public km::ui::LightsBackEnd {
    Q_OBJECT
    KM_FAKE_PROPERTY(bool, showLoaded, changed)
    KM_FAKE_PROPERTY(bool, lightsReady, venueChanged)
    KM_FAKE_PROPERTY(QVariantList, venues, venueChanged)
    // The room picker's chips, made from the venues as the back end makes them.
    Q_PROPERTY(QVariantList countedVenueChoices READ countedVenueChoices NOTIFY venueChanged)
    // A pick writes the room in: logged, and taken as the back end would.
    Q_PROPERTY(QString venueId MEMBER m_venueId WRITE setVenueId NOTIFY venueChanged)
    KM_FAKE_PROPERTY(bool, venueIsDefault, venueChanged)
    KM_FAKE_PROPERTY(int, venueChanges, venueChanged)
    KM_FAKE_PROPERTY(double, stageWidthM, venueChanged)
    KM_FAKE_PROPERTY(double, stageDepthM, venueChanged)
    Q_PROPERTY(QString stageWidthText READ stageWidthText NOTIFY venueChanged)
    Q_PROPERTY(QString stageDepthText READ stageDepthText NOTIFY venueChanged)
    // The rows as maps of the row fields; each set hands them to the rows model.
    Q_PROPERTY(QVariantList lights MEMBER m_lights WRITE setLights NOTIFY venueChanged)
    Q_PROPERTY(km::ui::LightRowsModel *lightRows READ lightRows CONSTANT)
    KM_FAKE_PROPERTY(QStringList, venueNotes, venueChanged)
    KM_FAKE_PROPERTY(QString, catalogWords, venueChanged)
    Q_PROPERTY(QString flashing MEMBER m_flashing WRITE setFlashing NOTIFY venueChanged)
    KM_FAKE_PROPERTY(bool, calibrating, venueChanged)
    KM_FAKE_PROPERTY(QVariantList, aimedLooks, venueChanged)
    KM_FAKE_PROPERTY(QString, previewingLook, venueChanged)
    KM_FAKE_PROPERTY(QString, calibratingLabel, venueChanged)
    KM_FAKE_PROPERTY(QString, calibrationWords, venueChanged)
    KM_FAKE_PROPERTY(int, calibrationMarks, venueChanged)
    KM_FAKE_PROPERTY(bool, catalogUpdatable, venueChanged)
    // What alternativesFor and searchCatalog hand back.
    KM_FAKE_PROPERTY(QVariantList, alternatives, venueChanged)
    KM_FAKE_PROPERTY(QVariantList, searchResults, venueChanged)
    Q_PROPERTY(QStringList calls MEMBER m_calls NOTIFY callsChanged)

public:
    QStringList m_calls;
    QString m_venueId;
    QVariantList m_lights;
    QString m_flashing;
    // Receives this while the fake is still under construction. It is declared after the members
    // above, so they are already built by then and are destroyed only after the model.
    km::ui::LightRowsModel m_rows {this};

    // Points at a member, so the address holds for the fake's whole life and the property can be
    // CONSTANT. The caller must not delete it.
    km::ui::LightRowsModel *lightRows() { return &m_rows; }

    // A missing field is the row's own default.
    void setLights(const QVariantList &lights)
    {
        // The raw maps are kept for reading the property back; the model gets typed rows built
        // from them.
        m_lights = lights;
        QList<km::ui::LightRow> rows;
        for (const QVariant &each : lights) {
            const QVariantMap map = each.toMap();
            km::ui::LightRow row;
            row.rigId = map.value(QStringLiteral("rigId")).toString();
            row.fixtureId = map.value(QStringLiteral("fixtureId")).toString();
            row.label = map.value(QStringLiteral("label")).toString();
            row.rigName = map.value(QStringLiteral("rigName")).toString();
            row.words = map.value(QStringLiteral("words")).toString();
            row.profileId = map.value(QStringLiteral("profileId")).toString();
            row.calibrated = map.value(QStringLiteral("calibrated")).toString();
            // The row's initial value is passed as the fallback because a missing key would
            // otherwise read as 0. The strings and bools above and below need none: missing, they
            // read as empty and false. A map with only fixtureId and universe 2 gives a row in
            // universe 2 at the default address and footprint.
            row.universe = map.value(QStringLiteral("universe"), row.universe).toInt();
            row.address = map.value(QStringLiteral("address"), row.address).toInt();
            row.footprint = map.value(QStringLiteral("footprint"), row.footprint).toInt();
            row.absent = map.value(QStringLiteral("absent")).toBool();
            row.swapped = map.value(QStringLiteral("swapped")).toBool();
            row.extra = map.value(QStringLiteral("extra")).toBool();
            row.changed = map.value(QStringLiteral("changed")).toBool();
            row.canCalibrate = map.value(QStringLiteral("canCalibrate")).toBool();
            row.needsStage = map.value(QStringLiteral("needsStage")).toBool();
            rows.append(row);
        }
        // The model is filled before the signal, so a handler of venueChanged finds lights and
        // lightRows in agreement. The signal goes out even when the list is the same as before.
        m_rows.setRows(rows);
        emit venueChanged();
    }

    void setFlashing(const QString &fixtureId)
    {
        m_flashing = fixtureId;
        // The model keeps its own flashing id, so both have to be set together. An empty id means
        // that no light is flashing.
        m_rows.setFlashing(fixtureId);
        emit venueChanged();
    }

    // Worked out from m_venues on each read, with nothing cached. The two texts below follow their
    // numbers in the same way, and venueChanged is what makes a page read them again.
    QVariantList countedVenueChoices() const { return km::ui::countedVenueChoices(m_venues); }
    QString stageWidthText() const { return km::ui::metresText(m_stageWidthM); }
    QString stageDepthText() const { return km::ui::metresText(m_stageDepthM); }

    void setVenueId(const QString &venueId)
    {
        // Logged before the member changes, so a handler of callsChanged still sees the old id.
        // Writing "hall" adds "venueId=hall".
        log(QStringLiteral("venueId=%1").arg(venueId));
        m_venueId = venueId;
        emit venueChanged();
    }

    // Back to a show with no lights model and an empty log.
    Q_INVOKABLE void reset()
    {
        // The members are written directly, so that the page is not told of a half-reset state
        // property by property; the signals follow once everything is in place.
        m_showLoaded = true;
        m_lightsReady = true;
        m_venues.clear();
        m_venueId = QStringLiteral("default");
        m_venueIsDefault = true;
        m_venueChanges = 0;
        m_stageWidthM = 0;
        m_stageDepthM = 0;
        m_lights.clear();
        m_rows.setRows({});
        m_rows.forget();
        m_venueNotes.clear();
        m_catalogWords = QStringLiteral("3 lights in the fixture library");
        m_flashing.clear();
        // Clears the model's copy directly. This class's own setFlashing() would emit venueChanged
        // in the middle of the reset.
        m_rows.setFlashing(QString());
        m_calibrating = false;
        m_aimedLooks.clear();
        m_previewingLook.clear();
        m_calibratingLabel.clear();
        m_calibrationWords.clear();
        m_calibrationMarks = 0;
        m_catalogUpdatable = true;
        m_alternatives.clear();
        m_searchResults.clear();
        emit changed();
        emit venueChanged();
        // Comes last, so that verbs called by handlers of the two signals above are wiped from the
        // log as well.
        clearCalls();
    }
    // Lets a test send the signal when no property has changed, as a write of an equal value would
    // stay silent.
    Q_INVOKABLE void announce() { emit venueChanged(); }
    Q_INVOKABLE void clearCalls()
    {
        m_calls.clear();
        emit callsChanged();
    }
    // The call, as the back end's answer: a test reads what a verb returned.
    QString log(const QString &call)
    {
        // The entry is in the list before the signal goes out, so a handler can read it. The same
        // text is returned: flashLight("a") both logs and answers "flashLight(a)".
        m_calls.append(call);
        emit callsChanged();
        return call;
    }

    Q_INVOKABLE QString flashLight(const QString &fixtureId) override
    {
        // m_flashing stays as it is. A test that wants the light shown as flashing sets the
        // property itself.
        return log(QStringLiteral("flashLight(%1)").arg(fixtureId));
    }
    Q_INVOKABLE QString swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId) override
    {
        // The three ids are filled in by one arg() call, so a percent sign followed by a digit
        // inside an id is not taken for a placeholder.
        return log(QStringLiteral("swapLight(%1,%2,%3)").arg(rigId, fixtureId, profileId));
    }
    Q_INVOKABLE QString moveLight(const QString &rigId, const QString &fixtureId, int universe, int address) override
    {
        // The strings fill %1 and %2 and the numbers the next two: rig "r", fixture "f", universe
        // 2 and address 17 give "moveLight(r,f,2,17)".
        return log(QStringLiteral("moveLight(%1,%2,%3,%4)").arg(rigId, fixtureId).arg(universe).arg(address));
    }
    Q_INVOKABLE QString dropLight(const QString &rigId, const QString &fixtureId, bool absent) override
    {
        // The bool is spelled out because arg() would print it as 1 or 0.
        return log(QStringLiteral("dropLight(%1,%2,%3)")
                       .arg(rigId, fixtureId, absent ? QStringLiteral("true") : QStringLiteral("false")));
    }
    Q_INVOKABLE QString addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe,
                                      int address) override
    {
        return log(QStringLiteral("addExtraLight(%1,%2,%3,%4)").arg(rigId, ofFixtureId).arg(universe).arg(address));
    }
    Q_INVOKABLE QString removeExtraLight(const QString &rigId, const QString &fixtureId) override
    {
        return log(QStringLiteral("removeExtraLight(%1,%2)").arg(rigId, fixtureId));
    }
    Q_INVOKABLE QString resetLight(const QString &rigId, const QString &fixtureId) override
    {
        return log(QStringLiteral("resetLight(%1,%2)").arg(rigId, fixtureId));
    }
    Q_INVOKABLE QString startCalibration(const QString &rigId, const QString &fixtureId) override
    {
        // calibrating, its label and its marks do not move; the test plays that part by setting
        // them.
        return log(QStringLiteral("startCalibration(%1,%2)").arg(rigId, fixtureId));
    }
    // The verbs from here on that return nothing drop log()'s answer, so the log is where a test
    // sees them.
    Q_INVOKABLE void cancelCalibration() { log(QStringLiteral("cancelCalibration()")); }
    Q_INVOKABLE void endPreview() { log(QStringLiteral("endPreview()")); }
    Q_INVOKABLE void previewLook(const QString &lookId) { log(QStringLiteral("previewLook(%1)").arg(lookId)); }
    Q_INVOKABLE void nudgeHead(double dPan, double dTilt)
    {
        // Doubles are printed with up to six significant digits and no trailing zeros: 0.50 and
        // -2.0 give "nudgeHead(0.5,-2)".
        log(QStringLiteral("nudgeHead(%1,%2)").arg(dPan).arg(dTilt));
    }
    Q_INVOKABLE void markCalibration() { log(QStringLiteral("markCalibration()")); }
    Q_INVOKABLE void finishCalibration() { log(QStringLiteral("finishCalibration()")); }
    Q_INVOKABLE void refreshCatalog() { log(QStringLiteral("refreshCatalog()")); }
    Q_INVOKABLE QVariantList alternativesFor(const QString &rigId, const QString &fixtureId)
    {
        // The ids are recorded but choose nothing: each light gets the same list.
        log(QStringLiteral("alternativesFor(%1,%2)").arg(rigId, fixtureId));
        return m_alternatives;
    }
    Q_INVOKABLE QVariantList searchCatalog(const QString &query)
    {
        // The query does not filter the results, so a test sets the list it expects for the words
        // it types.
        log(QStringLiteral("searchCatalog(%1)").arg(query));
        return m_searchResults;
    }
    Q_INVOKABLE void newVenue(const QString &name) { log(QStringLiteral("newVenue(%1)").arg(name)); }
    Q_INVOKABLE void deleteVenue(const QString &venueId) { log(QStringLiteral("deleteVenue(%1)").arg(venueId)); }
    Q_INVOKABLE void setStageSize(double widthM, double depthM)
    {
        // Only logged. stageWidthM and stageDepthM keep their values, and so do the texts made
        // from them.
        log(QStringLiteral("setStageSize(%1,%2)").arg(widthM).arg(depthM));
    }
    // As the back end reads the fields, into the call a test reads.
    Q_INVOKABLE void setTypedStageSize(const QString &width, const QString &depth)
    {
        // Passes through setStageSize(), so the log holds the numbers as they were read, under
        // that name, and not the typed words.
        setStageSize(km::ui::readMetres(width), km::ui::readMetres(depth));
    }
    // Leaves venueId alone, unlike a write to the property, which is logged as "venueId=" and
    // taken over.
    Q_INVOKABLE void pickVenue(const QString &venueId) { log(QStringLiteral("pickVenue(%1)").arg(venueId)); }

signals:
    void changed();
    // Shared by nearly all the properties, so one emission makes a page read every value bound to
    // them again.
    void venueChanged();
    void callsChanged();
    void said(const QString &words);
};

// A preview with nothing in it: its getters return fixed values, so a page on it stays in the
// state without a rig.
class LightsPreviewFake : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fixtures READ empty NOTIFY rigChanged)
    Q_PROPERTY(QVariantList lit READ empty NOTIFY litChanged)
    Q_PROPERTY(bool hasRig READ no NOTIFY rigChanged)
    Q_PROPERTY(QVariantMap mark READ off NOTIFY marksChanged)
    Q_PROPERTY(QVariantMap hit READ off NOTIFY marksChanged)

public:
    // The stage fake is borrowed, not owned, and is used without a null check, so it must be a
    // live object.
    explicit LightsPreviewFake(LightsStageFake *log) : m_log(log) {}
    QVariantList empty() const { return {}; }
    bool no() const { return false; }
    // Carries an explicit "on" so that a binding reading mark.on gets false and not undefined.
    QVariantMap off() const { return {{QStringLiteral("on"), false}}; }
    Q_INVOKABLE void setWatching(bool watching)
    {
        // Goes into the stage's list, so a test can check where the switch falls among the verbs,
        // as in "setWatching(true)" before "endPreview()".
        m_log->log(QStringLiteral("setWatching(%1)").arg(watching ? QStringLiteral("true") : QStringLiteral("false")));
    }

signals:
    void rigChanged();
    void litChanged();
    void marksChanged();

private:
    LightsStageFake *m_log;
};

#undef KM_FAKE_PROPERTY

} // namespace km::test

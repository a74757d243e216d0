#pragma once
// A stand-in for the screen back end as the Lights screen sees it: every venue member the page
// reads is a plain writable property, every verb it calls is written into one call log as
// "name(arg,arg)" and changes nothing, and the lists the model search returns are whatever the
// test set. A test sets the properties, then calls announce() for the back end's venueChanged.
// The preview stand-in writes its sampling switch into the same log.

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace km::test {

#define KM_FAKE_PROPERTY(Type, name, Notify)                                                                 \
    Q_PROPERTY(Type name MEMBER m_##name NOTIFY Notify)                                                      \
public:                                                                                                      \
    Type m_##name {};                                                                                        \
                                                                                                             \
private:

class LightsStageFake : public QObject {
    Q_OBJECT
    KM_FAKE_PROPERTY(bool, showLoaded, changed)
    KM_FAKE_PROPERTY(bool, lightsReady, venueChanged)
    KM_FAKE_PROPERTY(QVariantList, venues, venueChanged)
    // A pick writes the room in: logged, and taken as the back end would.
    Q_PROPERTY(QString venueId MEMBER m_venueId WRITE setVenueId NOTIFY venueChanged)
    KM_FAKE_PROPERTY(bool, venueIsDefault, venueChanged)
    KM_FAKE_PROPERTY(int, venueChanges, venueChanged)
    KM_FAKE_PROPERTY(double, stageWidthM, venueChanged)
    KM_FAKE_PROPERTY(double, stageDepthM, venueChanged)
    KM_FAKE_PROPERTY(QVariantList, lights, venueChanged)
    KM_FAKE_PROPERTY(QStringList, venueNotes, venueChanged)
    KM_FAKE_PROPERTY(QString, catalogWords, venueChanged)
    KM_FAKE_PROPERTY(QString, flashing, venueChanged)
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

    void setVenueId(const QString &venueId)
    {
        log(QStringLiteral("venueId=%1").arg(venueId));
        m_venueId = venueId;
        emit venueChanged();
    }

    // Back to a show with no lights model and an empty log.
    Q_INVOKABLE void reset()
    {
        m_showLoaded = true;
        m_lightsReady = true;
        m_venues.clear();
        m_venueId = QStringLiteral("default");
        m_venueIsDefault = true;
        m_venueChanges = 0;
        m_stageWidthM = 0;
        m_stageDepthM = 0;
        m_lights.clear();
        m_venueNotes.clear();
        m_catalogWords = QStringLiteral("3 lights in the fixture library");
        m_flashing.clear();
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
        clearCalls();
    }
    Q_INVOKABLE void announce() { emit venueChanged(); }
    Q_INVOKABLE void clearCalls()
    {
        m_calls.clear();
        emit callsChanged();
    }
    void log(const QString &call)
    {
        m_calls.append(call);
        emit callsChanged();
    }

    Q_INVOKABLE void flashLight(const QString &fixtureId) { log(QStringLiteral("flashLight(%1)").arg(fixtureId)); }
    Q_INVOKABLE void swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId)
    {
        log(QStringLiteral("swapLight(%1,%2,%3)").arg(rigId, fixtureId, profileId));
    }
    Q_INVOKABLE void moveLight(const QString &rigId, const QString &fixtureId, int universe, int address)
    {
        log(QStringLiteral("moveLight(%1,%2,%3,%4)").arg(rigId, fixtureId).arg(universe).arg(address));
    }
    Q_INVOKABLE void dropLight(const QString &rigId, const QString &fixtureId, bool absent)
    {
        log(QStringLiteral("dropLight(%1,%2,%3)").arg(rigId, fixtureId, absent ? QStringLiteral("true") : QStringLiteral("false")));
    }
    Q_INVOKABLE void addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe, int address)
    {
        log(QStringLiteral("addExtraLight(%1,%2,%3,%4)").arg(rigId, ofFixtureId).arg(universe).arg(address));
    }
    Q_INVOKABLE void removeExtraLight(const QString &rigId, const QString &fixtureId)
    {
        log(QStringLiteral("removeExtraLight(%1,%2)").arg(rigId, fixtureId));
    }
    Q_INVOKABLE void resetLight(const QString &rigId, const QString &fixtureId)
    {
        log(QStringLiteral("resetLight(%1,%2)").arg(rigId, fixtureId));
    }
    Q_INVOKABLE void startCalibration(const QString &rigId, const QString &fixtureId)
    {
        log(QStringLiteral("startCalibration(%1,%2)").arg(rigId, fixtureId));
    }
    Q_INVOKABLE void cancelCalibration() { log(QStringLiteral("cancelCalibration()")); }
    Q_INVOKABLE void endPreview() { log(QStringLiteral("endPreview()")); }
    Q_INVOKABLE void previewLook(const QString &lookId) { log(QStringLiteral("previewLook(%1)").arg(lookId)); }
    Q_INVOKABLE void nudgeHead(double dPan, double dTilt)
    {
        log(QStringLiteral("nudgeHead(%1,%2)").arg(dPan).arg(dTilt));
    }
    Q_INVOKABLE void markCalibration() { log(QStringLiteral("markCalibration()")); }
    Q_INVOKABLE void finishCalibration() { log(QStringLiteral("finishCalibration()")); }
    Q_INVOKABLE void refreshCatalog() { log(QStringLiteral("refreshCatalog()")); }
    Q_INVOKABLE QVariantList alternativesFor(const QString &rigId, const QString &fixtureId)
    {
        log(QStringLiteral("alternativesFor(%1,%2)").arg(rigId, fixtureId));
        return m_alternatives;
    }
    Q_INVOKABLE QVariantList searchCatalog(const QString &query)
    {
        log(QStringLiteral("searchCatalog(%1)").arg(query));
        return m_searchResults;
    }
    Q_INVOKABLE void newVenue(const QString &name) { log(QStringLiteral("newVenue(%1)").arg(name)); }
    Q_INVOKABLE void deleteVenue(const QString &venueId) { log(QStringLiteral("deleteVenue(%1)").arg(venueId)); }
    Q_INVOKABLE void setStageSize(double widthM, double depthM)
    {
        log(QStringLiteral("setStageSize(%1,%2)").arg(widthM).arg(depthM));
    }
    Q_INVOKABLE void pickVenue(const QString &venueId) { log(QStringLiteral("pickVenue(%1)").arg(venueId)); }

signals:
    void changed();
    void venueChanged();
    void callsChanged();
    void said(const QString &words);
};

class LightsPreviewFake : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fixtures READ empty NOTIFY rigChanged)
    Q_PROPERTY(QVariantList lit READ empty NOTIFY litChanged)
    Q_PROPERTY(bool hasRig READ no NOTIFY rigChanged)
    Q_PROPERTY(QVariantMap mark READ off NOTIFY marksChanged)
    Q_PROPERTY(QVariantMap hit READ off NOTIFY marksChanged)

public:
    explicit LightsPreviewFake(LightsStageFake *log) : m_log(log) {}
    QVariantList empty() const { return {}; }
    bool no() const { return false; }
    QVariantMap off() const { return {{QStringLiteral("on"), false}}; }
    Q_INVOKABLE void setWatching(bool watching)
    {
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

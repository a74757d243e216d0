#pragma once
// The owner of the "stage" thread, where the stage bus runs a show's stage app. Until the
// stage app host is built this stand-in starts nothing: no show has a running stage app, no
// console line is an app verb, and the player's notes go nowhere.

#include <QObject>

class QString;

namespace km {

class StageHost : public QObject {
    Q_OBJECT
public:
    explicit StageHost(QObject *parent = nullptr);
    ~StageHost() override;

    // A stage app console verb ("app ..."): carried out and true; any other line: false.
    bool consoleLine(const QString &line);
    void stop();

public slots:
    void noteAppCue(int index);
    void noteAfter(bool fromBackstop);
    void noteSongPhase(int phase, int songIndex, double clockMs);
};

} // namespace km

#pragma once
// The video wall's settings: a value record that start-up (or the wall test) fills and the
// video layer copies.

#include "show/bandoverlay.h"
#include "show/bandprofiles.h"
#include "show/media.h"

#include <QList>
#include <QString>

namespace km {

struct VideoLayerSetup {
    bool windowed = false;
    int screen = -1;          // -1: the last screen
    QString title;            // empty: "Kelmarra Video"
    QString bandId;           // picks the band's file variants
    QString bandName;         // written on the placeholder splash
    QString splashFile;       // empty: the placeholder
    bool splashLoop = true;
    PictureFit splashFit = PictureFit::Fit;
    int canvasWidth = 0;      // 0 by 0: the screen's own shape
    int canvasHeight = 0;
    double fadeMs = 400;      // the default fade between pictures
    double splashFadeMs = -1; // below 0: none
    BandOverlay overlay;
    bool timing = false;      // the once-a-second statistics line
    bool glEs = false;
    QList<CameraName> bandCameras; // tonight's camera names and the devices they pick
    double cameraWarmupMs = 3000;
};

} // namespace km

#pragma once
// The one object through which start-up brings up the on-stage screens: it owns the stage
// controller ("stage"), the rig preview ("preview") and the QML engine that draws the module
// Kelmarra.Ui. It exists only in screens mode.
//
// Main thread only. Start-up builds it once every other part is up, calls start once, and
// deletes it first of all after the event loop: the engine goes first, then the preview, then
// the controller, so nothing the screens draw outlives what they point to.

#include "ui/stagewiring.h"

#include <QObject>
#include <QString>
#include <QUrl>

class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace km::ui {

class StageController;
class StagePreview;

class UiHost : public QObject {
public:
    // Where the screens' main file lives in the program's resources.
    static const QUrl &mainUrl();
    // The main file to load instead (tests that need a broken or a bare window); an empty URL
    // goes back to the program's own.
    static void setMainUrlOverride(const QUrl &url);

    // setup: tonight's setup as this process runs it.
    UiHost(const StageWiring &wiring, const VenueSetup &setup, QObject *parent = nullptr);
    ~UiHost() override;

    // True when the screens are up (the engine holds a root object). Otherwise *error (when
    // given) says why, and no engine is left.
    bool start(const UiStartOptions &options, QString *error);

    StageController *controller() const { return m_controller; }
    StagePreview *preview() const { return m_preview; }
    QQmlApplicationEngine *engine() const { return m_engine; }
    QQuickWindow *rootWindow() const;
    // Moves the screens to a page by name.
    void setPage(const QString &page);
    // Removes what the screens keep on disk only while they run (the pairing picture), for a
    // run that ends without deleting them.
    void removeTraces();

protected:
    // The window closed (by hand, by the desktop) ends the run as "quit" does.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Qt's file picker is QML that Qt compiles, with the controls it is made of, the first
    // time it is opened: most of a tenth of a second on the main thread, which the lights
    // would feel if a show came in mid-set. Compiled once while the screens come up, and kept,
    // so that the engine's cache holds it until the engine goes; one is made there and let go,
    // and the window's first frame draws its kinds of controls unseen and lets them go.
    void warmFilePicker();

    StageController *m_controller = nullptr;
    StagePreview *m_preview = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQmlComponent *m_filePicker = nullptr; // the engine's child
};

} // namespace km::ui

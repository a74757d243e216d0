#pragma once
// The stage app's web engine in the running player: makes the engine keeper (StageHelper) on
// the "stage" thread beside the bus, wires it to the bus and both of them to the wall's page
// layer, and tells it to begin. While the show runs it turns what the app's pages send into
// stage commands (source "app") and prints the engine's lines as "stage app: %s". At the end
// it stops the keeper, waiting until the engine has been asked to quit.
//
// Threading: every member runs on the main thread. Call start once, after the stage host has
// started its bus; call shutdown after the event loop, while the "stage" thread still runs.

#include <QObject>

namespace km {

class StageHelper;
class StageHost;
class StageJson;
class VideoLayer;
struct StageHelperSetup;

class StageWebHost : public QObject {
    Q_OBJECT
public:
    explicit StageWebHost(QObject *parent = nullptr);
    ~StageWebHost() override;

    // False, making nothing, without a stage host or before it has started its bus. The wall
    // may be null: the keeper then runs without showing anything.
    bool start(StageHost *host, VideoLayer *videoLayer, const StageHelperSetup &setup);
    // Stops the keeper and the engine; once.
    void shutdown();

    // One message from the app's pages, as the keeper passes it on.
    void onPageCommand(const StageJson &envelope);

    // Tests and start-up: the keeper, null before start and after shutdown. Lives on the
    // "stage" thread: read it there, or through queued calls.
    StageHelper *helper() const { return m_helper; }

private:
    StageHost *m_host = nullptr;
    VideoLayer *m_videoLayer = nullptr;
    StageHelper *m_helper = nullptr;
    bool m_wallsTold = false;
};

} // namespace km

#pragma once
// The verbs of a light's row on the Lights screen, as one table: each verb's button (its name,
// its words, whether this light offers it, where it sits), the panel it opens and what it asks
// of the back end. The rows model reads the table to say which buttons a row shows and to run
// the one pressed; nothing else decides either.
//
// `LightsBackEnd` is what the verbs ask for: the screens' controller does it, and a test puts a
// stand-in in its place. Each call answers with the sentence the person is shown, whether the
// change was made or refused (empty when there is nothing to say).
//
// Pure data and functions; main thread, as the back end they call.

#include <QList>
#include <QString>

namespace km::ui {

struct LightRow;

class LightsBackEnd {
public:
    // An empty id stops the flash.
    virtual QString flashLight(const QString &fixtureId) = 0;
    virtual QString swapLight(const QString &rigId, const QString &fixtureId, const QString &profileId) = 0;
    virtual QString moveLight(const QString &rigId, const QString &fixtureId, int universe, int address) = 0;
    virtual QString dropLight(const QString &rigId, const QString &fixtureId, bool absent) = 0;
    virtual QString addExtraLight(const QString &rigId, const QString &ofFixtureId, int universe, int address) = 0;
    virtual QString removeExtraLight(const QString &rigId, const QString &fixtureId) = 0;
    virtual QString resetLight(const QString &rigId, const QString &fixtureId) = 0;
    virtual QString startCalibration(const QString &rigId, const QString &fixtureId) = 0;

protected:
    ~LightsBackEnd() = default;
};

// What an open row shows under its header.
enum class LightPanel { Verbs, Swap, Address, Extra };
QString panelName(LightPanel panel);
// False for a name that is no panel.
bool panelOf(const QString &name, LightPanel *panel);

struct LightVerb {
    const char *name;      // the button's object name
    bool afterNote;        // drawn after the words "Needs the stage size."
    bool accent;           // drawn in the accent colour
    bool onWhileFlashing;  // drawn pressed while the light flashes
    bool (*offered)(const LightRow &light);
    QString (*label)(const LightRow &light, bool flashing);
    bool folds;            // the row folds first: the light goes with it
    bool opensPanel;       // and then the panel below opens
    LightPanel panel;
    // What the verb asks of the back end; null for a verb that only opens a panel.
    QString (*ask)(LightsBackEnd &backEnd, const LightRow &light, bool flashing);
};

// Every verb, in the order the buttons are drawn.
const QList<LightVerb> &lightVerbs();
// The verb of that name; null for none.
const LightVerb *lightVerb(const QString &name);

} // namespace km::ui

/*
 * Holds the table of row verbs and the small functions its columns point to: tests for whether a
 * light offers a verb, button words, and calls on the back end. The functions keep no state; they
 * work from the light and the flashing flag they are given. A caller walks lightVerbs() to
 * describe the buttons or finds one by name with lightVerb(), then calls through its pointers.
 * panelName and panelOf translate between the panels and their names.
 */
#include "lightverbs.h"

#include "ui/uicore/venuestage.h"

namespace km::ui {

namespace {

bool always(const LightRow &) { return true; }
bool here(const LightRow &light) { return !light.absent; }
bool ofTheShow(const LightRow &light) { return !light.extra; }
bool hereOfTheShow(const LightRow &light) { return !light.absent && !light.extra; }
bool calibratable(const LightRow &light) { return light.canCalibrate; }
bool extra(const LightRow &light) { return light.extra; }
// An extra light is a change in itself: it goes with Remove, not with Reset.
bool changedOfTheShow(const LightRow &light) { return light.changed && !light.extra; }

// The words are a template argument, so each instance is a plain function that fits the `label`
// column. That needs named arrays like those below, since a string literal cannot be a template
// argument.
template <const char *Words> QString fixed(const LightRow &, bool) { return QString::fromLatin1(Words); }

constexpr char kModel[] = "Model";
constexpr char kAddress[] = "Address";
constexpr char kAddOne[] = "Add one";
constexpr char kCalibrate[] = "Calibrate";
constexpr char kRemove[] = "Remove";
constexpr char kReset[] = "Reset";

QString flashWords(const LightRow &, bool flashing)
{
    return flashing ? QStringLiteral("Stop flashing") : QStringLiteral("Flash");
}

QString dropWords(const LightRow &light, bool) { return light.absent ? QStringLiteral("It is here") : QStringLiteral("Not here"); }

QString askFlash(LightsBackEnd &backEnd, const LightRow &light, bool flashing)
{
    // One button both starts and stops: a light that is flashing sends the empty id, any other
    // sends its own.
    return backEnd.flashLight(flashing ? QString() : light.fixtureId);
}

QString askDrop(LightsBackEnd &backEnd, const LightRow &light, bool)
{
    // Sends the state wanted, not the present one: a light that is here has `absent` false, so
    // true is sent.
    return backEnd.dropLight(light.rigId, light.fixtureId, !light.absent);
}

QString askCalibration(LightsBackEnd &backEnd, const LightRow &light, bool)
{
    return backEnd.startCalibration(light.rigId, light.fixtureId);
}

QString askRemove(LightsBackEnd &backEnd, const LightRow &light, bool)
{
    return backEnd.removeExtraLight(light.rigId, light.fixtureId);
}

QString askReset(LightsBackEnd &backEnd, const LightRow &light, bool)
{
    return backEnd.resetLight(light.rigId, light.fixtureId);
}

} // namespace

QString panelName(LightPanel panel)
{
    switch (panel) {
    case LightPanel::Swap: return QStringLiteral("swap");
    case LightPanel::Address: return QStringLiteral("address");
    case LightPanel::Extra: return QStringLiteral("extra");
    case LightPanel::Verbs: break;
    }
    return QStringLiteral("verbs");
}

bool panelOf(const QString &name, LightPanel *panel)
{
    // Compares with panelName, so each name is spelled in one place; a new panel must be added to
    // this list too. When nothing matches, *panel is left untouched.
    for (const LightPanel each : {LightPanel::Verbs, LightPanel::Swap, LightPanel::Address, LightPanel::Extra}) {
        if (panelName(each) == name) {
            *panel = each;
            return true;
        }
    }
    return false;
}

const QList<LightVerb> &lightVerbs()
{
    using P = LightPanel;
    // Built on the first call and constant from then on, so the pointers lightVerb() returns into
    // it stay valid. Reading one line: "modelButton" is offered while the light is here, opens the
    // Swap panel and asks nothing itself.
    static const QList<LightVerb> verbs {
        // name              after  accent on     offered           label              folds  opens  panel       ask
        {"flashButton",      false, false, true,  always,           flashWords,        false, false, P::Verbs,   askFlash},
        {"modelButton",      false, false, false, here,             fixed<kModel>,     false, true,  P::Swap,    nullptr},
        {"addressButton",    false, false, false, here,             fixed<kAddress>,   false, true,  P::Address, nullptr},
        {"dropButton",       false, false, false, ofTheShow,        dropWords,         false, false, P::Verbs,   askDrop},
        {"addOneButton",     false, false, false, hereOfTheShow,    fixed<kAddOne>,    false, true,  P::Extra,   nullptr},
        {"calibrateButton",  false, true,  false, calibratable,     fixed<kCalibrate>, false, false, P::Verbs,   askCalibration},
        {"removeButton",     true,  false, false, extra,            fixed<kRemove>,    true,  false, P::Verbs,   askRemove},
        {"resetButton",      true,  false, false, changedOfTheShow, fixed<kReset>,     false, false, P::Verbs,   askReset},
    };
    return verbs;
}

const LightVerb *lightVerb(const QString &name)
{
    for (const LightVerb &verb : lightVerbs()) {
        if (name == QLatin1String(verb.name))
            return &verb;
    }
    return nullptr;
}

} // namespace km::ui

#pragma once
// The screens' App controller: the stage app's share of the screens. It owns the link that
// drives another paired player's stage app and the directory of those players, and passes
// their sentences to the stage controller's activity list.
//
// Main thread only. Made by the stage controller, as its child, and shown to QML as its
// constant property "app".

#include "ui/stagewiring.h"

#include <QObject>
#include <QString>

namespace km::ui {

class StageAppController : public QObject {
    Q_OBJECT

public:
    explicit StageAppController(QObject *parent = nullptr);
    ~StageAppController() override;

    // Takes the stage app's share of the wiring once, right after construction.
    void attach(const StageAppWiring &wiring);
    const StageAppWiring &wiring() const { return m_wiring; }

signals:
    void said(const QString &words);

private:
    StageAppWiring m_wiring;
};

} // namespace km::ui

#pragma once
// A stage link whose far end is this test: it keeps every envelope it is handed and answers as
// told, and a recorder of every notify signal the link emits, in order.

#include "ui/uicore/stagelink.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace km::test {

class RecordingLink : public km::ui::StageLink {
public:
    QList<QByteArray> sent;
    bool accept = true;
    QString refusal;

    bool submit(const km::StageJson &envelope, QString *error) override
    {
        sent << envelope.toCompactJson();
        if (!accept)
            *error = refusal;
        return accept;
    }
    void feed(const char *json) { applyEvent(km::StageJson::parse(json)); }
};

// The ten notify signals and said, by name, in the order they came.
class SignalLog {
public:
    QStringList names;

    explicit SignalLog(km::ui::StageLink *link)
    {
        using L = km::ui::StageLink;
        watch(link, &L::linkChanged, "link");
        watch(link, &L::appChanged, "app");
        watch(link, &L::pageChanged, "page");
        watch(link, &L::wallChanged, "wall");
        watch(link, &L::roundChanged, "round");
        watch(link, &L::stateChanged, "state");
        watch(link, &L::showChanged, "show");
        watch(link, &L::healthChanged, "health");
        watch(link, &L::activityChanged, "activity");
        watch(link, &L::pendingChanged, "pending");
        QObject::connect(link, &L::said, link, [this](const QString &words) { names << "said:" + words; });
    }
    QStringList take()
    {
        const QStringList taken = names;
        names.clear();
        return taken;
    }

private:
    template <typename Signal>
    void watch(km::ui::StageLink *link, Signal signal, const char *name)
    {
        QObject::connect(link, signal, link, [this, name] { names << QString::fromLatin1(name); });
    }
};

} // namespace km::test

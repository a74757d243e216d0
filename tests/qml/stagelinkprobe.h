#pragma once
// What the stage link's QML tests reach: a probe that shows how a value from QML arrives in the
// stage's JSON, and a stage link whose far end is the test, fed with event texts from QML.

#include "ui/stagevalues.h"
#include "ui/uicore/stagelink.h"

#include <QObject>
#include <QString>
#include <QVariant>

namespace km::test {

class ValueProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The value as compact JSON, with "#" after each Number that carries the integer flag.
    Q_INVOKABLE QString json(const QVariant &value) const { return described(km::ui::variantToJson(value)); }

private:
    static QString described(const km::StageJson &value)
    {
        QString text;
        switch (value.kind) {
        case km::StageJson::Number:
            return QString::fromUtf8(value.toCompactJson()) + (value.isInteger ? QStringLiteral("#") : QString());
        case km::StageJson::Array:
            for (const km::StageJson &item : value.items)
                text += (text.isEmpty() ? QString() : QStringLiteral(",")) + described(item);
            return QLatin1Char('[') + text + QLatin1Char(']');
        case km::StageJson::Object:
            for (const km::StageJsonMember &member : value.members)
                text += (text.isEmpty() ? QString() : QStringLiteral(",")) + member.key + QLatin1Char(':')
                        + described(member.value);
            return QLatin1Char('{') + text + QLatin1Char('}');
        default:
            return QString::fromUtf8(value.toCompactJson());
        }
    }
};

class FedStageLink : public km::ui::StageLink {
    Q_OBJECT
public:
    using km::ui::StageLink::StageLink;

    bool submit(const km::StageJson &, QString *) override { return true; }
    Q_INVOKABLE void feed(const QString &event) { applyEvent(km::StageJson::parse(event.toUtf8())); }
    Q_INVOKABLE void takeManifest(const QString &json)
    {
        setManifest(km::ui::StageAppManifest::parse(km::StageJson::parse(json.toUtf8())));
    }
};

} // namespace km::test

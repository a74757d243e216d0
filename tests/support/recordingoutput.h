/*
 * Stands in for a real DMX output: opening succeeds for whatever universes are asked, and writes
 * pile up in call order until taken.
 */
#pragma once
// An output that keeps every write, for checking what the player sends.

#include "platform/dmxoutput.h"

#include <QByteArray>
#include <QList>

struct RecordedWrite {
    int universe = 0;
    QByteArray frame;
    bool changed = false;
};

class RecordingOutput : public km::DmxOutput {
public:
    QString name() const override { return QStringLiteral("recording"); }
    bool open(const std::vector<int> &universes, QString *) override
    {
        opened = universes;
        return true;
    }
    void write(int universe, const QByteArray &frame, bool changed) override
    {
        // Copies the bytes themselves, since a plain QByteArray copy could still point into a raw
        // buffer the caller reuses.
        writes.append({universe, QByteArray(frame.constData(), frame.size()), changed});
    }
    void close() override { ++closes; }
    const km::SendWatch *sendingFlag() const override { return nullptr; }

    QList<RecordedWrite> take()
    {
        // The swap empties the list, so the next call returns only later writes.
        QList<RecordedWrite> taken;
        taken.swap(writes);
        return taken;
    }

    std::vector<int> opened;
    QList<RecordedWrite> writes;
    int closes = 0;
};

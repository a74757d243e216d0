#pragma once
// The one MIDI input line the show listens on. Bytes arrive on the backend's own thread; the
// tap sees them there first, then they travel queued to this object's thread (the main
// thread), where the trigger decoder takes them in arrival order.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QByteArray;

namespace km {

class MidiBackend;
class MidiTriggerDecoder;

class MidiInput : public QObject {
    Q_OBJECT

public:
    using Tap = std::function<void(const QByteArray &)>;

    // The decoder is not owned and may be null. Without a backend, the platform's is used.
    explicit MidiInput(MidiTriggerDecoder *decoder, QObject *parent = nullptr);
    MidiInput(MidiTriggerDecoder *decoder, std::unique_ptr<MidiBackend> backend, QObject *parent = nullptr);
    ~MidiInput() override;

    // A negative line opens line 0. A failure leaves the input closed.
    bool open(int line, QString *error);
    // The first line whose name contains the text, ignoring case. When none does, an open
    // line stays open.
    bool openByName(const QString &text, QString *error);
    void close();
    bool isOpen() const;
    QString lineName() const;

    // Runs on the backend's thread. Set it before opening: it must not change while a line
    // is open.
    void setTap(Tap tap);

    // Straight to the decoder, on the caller's thread.
    void feed(const QByteArray &bytes);

    QStringList backendLineNames() const;

    // Each asks a new platform backend.
    static QStringList lineNames();
    static QString noLinesMessage();
    static QString backendName();

private:
    void arrived(const QByteArray &bytes);

    MidiTriggerDecoder *decoder;
    std::unique_ptr<MidiBackend> backend;
    QString openLineName;
    Tap tap;
};

} // namespace km

// A stage bus on its thread, resumed from a state folder, fed "votes" appends from many senders
// at a steady rate; prints every "ack" it receives. The kill tests end it with SIGKILL.
//
// Usage: km_stagebus_child FOLDER RATE SENDERS COUNT
// Prints "start REV", "sent N" before each command goes to the bus, "ack ID OK REV" per answer (OK is 1 or 0), and "done" after COUNT
// commands. COUNT 0 prints "votes JSON" of what it resumed, opens the folder and closes it.

#include "show/show.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stagepersistence.h"
#include "platform/ending/tlsexit.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace km;

int main(int argc, char **argv)
{
    km::skipTlsCleanupAtExit(); // as the player does
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: km_stagebus_child FOLDER RATE SENDERS COUNT\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int rate = qMax(1, std::atoi(argv[2]));
    const int senders = qMax(1, std::atoi(argv[3]));
    const int count = std::atoi(argv[4]);

    const StageResume resume = StagePersistence::resume(folder);
    StageBusSetup setup;
    setup.showName = QStringLiteral("kill test");
    setup.app.present = true;
    setup.app.usable = true;
    setup.app.id = QStringLiteral("quiz");
    setup.app.version = QStringLiteral("1.0");
    setup.stateFolder = folder;
    setup.resumed = resume.resumed;
    setup.resumedState = resume.document;
    const Show show;
    StageHost host;
    host.start(setup, &show);
    QObject::connect(host.bus(), &StageBus::stageEvent, &app, [](const StageJson &event) {
        if (event.value(QStringLiteral("evt")).toString() != QLatin1String("ack"))
            return;
        std::printf("ack %s %d %d\n", event.value(QStringLiteral("id")).toString().toUtf8().constData(),
                    event.value(QStringLiteral("ok")).toBool() ? 1 : 0, event.value(QStringLiteral("rev")).toInt());
        std::fflush(stdout);
    });
    std::printf("start %d\n", resume.rev);
    std::fflush(stdout);
    if (count <= 0) {
        const StageJson &votes = resume.document.value(QStringLiteral("votes"));
        std::printf("votes %s\n", votes.isArray() ? votes.toCompactJson().constData() : "[]");
        host.stop();
        return 0;
    }

    int sent = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000 / rate);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        ++sent;
        StageCommand command;
        command.verb = StageCommand::StateSet;
        command.verbText = StageCommand::verbName(StageCommand::StateSet);
        command.source = SourceLan;
        command.name = QStringLiteral("s%1").arg(sent % senders);
        command.id = QStringLiteral("n-%1").arg(sent);
        StageJson append = StageJson::makeObject();
        append.insert(QStringLiteral("$append"), StageJson(qint64(sent)));
        command.patch = StageJson::makeObject();
        command.patch.insert(QStringLiteral("votes"), append);
        command.hasPatch = true;
        std::printf("sent %d\n", sent);
        std::fflush(stdout);
        host.submit(command);
        if (sent >= count) {
            timer.stop();
            QTimer::singleShot(500, &app, [] {
                std::printf("done\n");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
    });
    timer.start();
    const int code = QCoreApplication::exec();
    host.stop();
    return code;
}

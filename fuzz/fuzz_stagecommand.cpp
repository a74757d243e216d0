// Feeds arbitrary text, read as JSON, to the command reader as an envelope from every source,
// and to the relay's readers of its replies and tallies. Checks: a refused envelope leaves the
// command untouched and names one of the two refusal codes; an accepted one carries its
// source, a bounded id, finite numbers and a description; the reply readers either accept with
// what their callers need or give a reason; an id the relay hands out lands in a path and a
// socket address as itself and nothing more.

#include "fuzzsupport.h"

#include "stage/relayprotocol.h"
#include "stage/stagecommand.h"
#include "stage/stagejson.h"

#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <cstddef>
#include <cstdint>

using km::StageCommand;
using km::StageJson;
using km::fuzz::require;

namespace {

void checkEnvelope(const StageJson &envelope)
{
    for (int source = km::SourcePanel; source <= km::SourceVote; ++source) {
        StageCommand command;
        command.id = QStringLiteral("sentinel");
        command.verbText = QStringLiteral("sentinel");
        QString error = QStringLiteral("stale");
        if (!StageCommand::fromEnvelope(envelope, km::StageSource(source), &command, &error)) {
            require(error == QLatin1String(km::StageError::Args) || error == QLatin1String(km::StageError::Version));
            require(command.id == QLatin1String("sentinel") && command.verbText == QLatin1String("sentinel"));
            continue;
        }
        require(error.isEmpty());
        require(command.source == source && command.id.size() <= 64);
        require(std::isfinite(command.fadeInMs) && std::isfinite(command.value));
        require(command.verb == StageCommand::NoVerb || StageCommand::verbName(command.verb) == command.verbText);
        // A log line describes itself by its own text, which may be empty.
        require(command.verb == StageCommand::Log || !StageCommand::describe(command).isEmpty());
        if (command.hasPatch)
            require(command.patch.kind != StageJson::Undefined);
        if (command.hasState)
            require(command.state.kind != StageJson::Undefined);
    }
    // Without an error to fill, the answer is the same.
    StageCommand quiet;
    StageCommand told;
    QString error;
    require(StageCommand::fromEnvelope(envelope, km::SourceLan, &quiet)
            == StageCommand::fromEnvelope(envelope, km::SourceLan, &told, &error));
}

void checkRelayId(const QString &id)
{
    if (!km::isRelayIdSafe(id)) {
        require(km::relayIdPath(QStringLiteral("/stage/v1/rounds/%1"), id).isEmpty());
        return;
    }
    const QString path = km::relayIdPath(QStringLiteral("/stage/v1/rounds/%1/close"), id);
    require(path == QStringLiteral("/stage/v1/rounds/") + id + QStringLiteral("/close"));
    const QUrl url = km::relayUrl(QStringLiteral("https://relay.invalid"), path);
    require(url.isValid() && url.path() == path && url.host() == QLatin1String("relay.invalid"));

    km::StageRelaySetup setup;
    setup.server = QStringLiteral("https://relay.invalid/");
    const QUrlQuery query(km::relaySocketUrl(setup, id));
    require(query.allQueryItemValues(QStringLiteral("session")) == QStringList {id});
    require(query.allQueryItemValues(QStringLiteral("role")) == QStringList {QStringLiteral("wall")});
}

void checkRelayReplies(const StageJson &reply)
{
    const km::RelaySessionReply session = km::parseRelaySession(reply);
    if (session.ok)
        require(!session.sessionId.isEmpty() && !session.code.isEmpty() && session.error.isEmpty());
    else
        require(!session.error.isEmpty() || reply.value(QStringLiteral("error")).kind == StageJson::String);
    checkRelayId(session.sessionId);

    const km::RelayRoundReply round = km::parseRelayRound(reply);
    if (round.ok)
        require(!round.id.isEmpty() && round.error.isEmpty() && round.tally.isObject());
    checkRelayId(round.id);

    const StageJson tally = km::parseRelayTally(reply.value(QStringLiteral("tally")));
    require(tally.isObject() && tally.contains(QStringLiteral("total")));
    require(!km::relayQrFileName(session.voteUrl).contains(QLatin1Char('/')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const StageJson envelope = StageJson::parse(text);
    checkEnvelope(envelope);
    checkRelayReplies(envelope);
    return 0;
}

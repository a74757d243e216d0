/* The show as the player has confirmed it. A press on the panel never changes this state: it
 * is recorded as pending until the player's acknowledgement and its own events show the value
 * the press asked for, or until it expires. The model applies the player's events, says when
 * one cannot be applied (so that the link asks for a whole snapshot), keeps a short activity
 * log and estimates the player's clock against the phone's. It touches neither the page nor
 * the network.
 *
 * Everything that arrives from the player is data: members are read as own properties only and
 * written as own data properties, so a member named "__proto__" or "constructor" is just a
 * member and never reaches Object.prototype. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};

    var PENDING_MS = 3000;
    var LOG_LINES = 200;
    var APPEND_KEEP = 500;
    var CLOCK_TRUST_MS = 60000;
    var CLOCK_NOTE_MS = 60000;

    function isArray(value) {
        return Object.prototype.toString.call(value) === '[object Array]';
    }

    function isObject(value) {
        return value !== null && typeof value === 'object' && !isArray(value);
    }

    var ownValue = KM.proto.ownValue, has = KM.proto.has;

    function put(object, key, value) {
        Object.defineProperty(object, key, { value: value, enumerable: true, configurable: true, writable: true });
    }

    function keys(object) {
        var out = [], key;
        for (key in object)
            if (has(object, key))
                out.push(key);
        return out;
    }

    // A deep copy of a JSON value that defines every member as an own data property.
    function copy(value) {
        var out, i, names;
        if (isArray(value)) {
            out = [];
            for (i = 0; i < value.length; i++)
                out.push(copy(value[i]));
            return out;
        }
        if (isObject(value)) {
            out = {};
            names = keys(value);
            for (i = 0; i < names.length; i++)
                put(out, names[i], copy(value[names[i]]));
            return out;
        }
        return value;
    }

    // JSON text with members in name order, so that equal values give equal texts.
    function stableText(value) {
        var i, names, parts;
        if (value === undefined)
            return 'undefined';
        if (isArray(value)) {
            parts = [];
            for (i = 0; i < value.length; i++)
                parts.push(stableText(value[i]));
            return '[' + parts.join(',') + ']';
        }
        if (isObject(value)) {
            names = keys(value).sort();
            parts = [];
            for (i = 0; i < names.length; i++)
                parts.push(JSON.stringify(names[i]) + ':' + stableText(value[names[i]]));
            return '{' + parts.join(',') + '}';
        }
        return JSON.stringify(value);
    }

    function text(value, fallback) {
        return typeof value === 'string' ? value : fallback;
    }

    function isNumber(value) {
        return typeof value === 'number' && isFinite(value);
    }

    // A JSON merge patch with two rules of its own: "$append" appends and keeps the last 500,
    // and a patch that is not an object (an array included) replaces the target.
    function merge(target, patch) {
        var appended, out, i, names, value;
        if (!isObject(patch))
            return copy(patch);
        appended = ownValue(patch, '$append');
        if (isArray(appended)) {
            out = isArray(target) ? target.slice() : [];
            for (i = 0; i < appended.length; i++)
                out.push(copy(appended[i]));
            return out.length > APPEND_KEEP ? out.slice(out.length - APPEND_KEEP) : out;
        }
        out = isObject(target) ? target : {};
        names = keys(patch);
        for (i = 0; i < names.length; i++) {
            value = patch[names[i]];
            if (value === null)
                delete out[names[i]];
            else
                put(out, names[i], merge(ownValue(out, names[i]), value));
        }
        return out;
    }

    function initialState() {
        return {
            connected: false,
            role: 'operator',
            player: { version: '', show: '', show_folder: '' },
            app: {
                id: '', name: '', version: '', phase: 'loading', pages: [], controls: [], rounds: [],
                page: '', args: {}, visible: false, opacity: 0
            },
            doc: {},
            rev: -1,
            show: {
                armed: null, title: '', running: false, clock_ms: 0, cue: 0, cue_count: 0, kind: 'song',
                songs: [], played: []
            },
            song: null,
            round: null,
            vote: null,
            health: {},
            log: []
        };
    }

    function logLine(entry, now) {
        return {
            ts: isNumber(ownValue(entry, 'ts')) ? ownValue(entry, 'ts') : now,
            level: text(ownValue(entry, 'level'), 'info'),
            source: text(ownValue(entry, 'source'), ''),
            text: text(ownValue(entry, 'text'), '')
        };
    }

    function pageArgs(args) {
        return isObject(args) ? args : {};
    }

    // options.now: the phone's clock in milliseconds (Date.now unless given).
    function create(options) {
        var now = (options && options.now) || function () { return Date.now(); };
        var state = initialState();
        var pending = [];
        var lastPageTs = null;
        var clock = null; // {offset, at}
        var listeners = [];

        function changed(what) {
            for (var i = 0; i < listeners.length; i++)
                listeners[i](state, what);
        }

        function addLog(entry) {
            state.log.push(entry);
            if (state.log.length > LOG_LINES)
                state.log.splice(0, state.log.length - LOG_LINES);
        }

        function warn(message) {
            addLog({ ts: now(), level: 'warn', source: 'me', text: message });
        }

        function noteClock(stamp) {
            if (!isNumber(stamp) || stamp <= 0)
                return;
            var at = now(), sample = at - stamp;
            if (clock === null || sample < clock.offset || at - clock.at > CLOCK_TRUST_MS)
                clock = { offset: sample, at: at };
        }

        // The confirmed value that a press can name, as comparable text.
        function confirmedText(key) {
            if (key === 'page')
                return stableText({ page: state.app.page, args: pageArgs(state.app.args) });
            if (key === 'visible')
                return stableText(state.app.visible);
            if (key === 'opacity')
                return stableText(state.app.opacity);
            if (key === 'round')
                return stableText(state.round ? state.round.phase : 'closed');
            if (typeof key === 'string' && key.indexOf('score:') === 0)
                return stableText(ownValue(ownValue(state.doc, 'scores'), key.substr(6)));
            return stableText(undefined);
        }

        function askedText(key, value) {
            if (key === 'page')
                return stableText({ page: text(ownValue(value, 'page'), ''), args: pageArgs(ownValue(value, 'args')) });
            return stableText(value);
        }

        function settle() {
            var kept = [], i, press, now_;
            for (i = 0; i < pending.length; i++) {
                press = pending[i];
                if (!press.acked) {
                    kept.push(press);
                    continue;
                }
                if (press.kind === 'event')
                    continue;
                now_ = confirmedText(press.key);
                if (now_ === press.asked)
                    continue;
                if (now_ !== press.before) {
                    warn(press.label + ': the player is showing something else');
                    continue;
                }
                kept.push(press);
            }
            pending = kept;
        }

        function applySnapshot(snapshot) {
            if (!isObject(snapshot))
                return { changed: false, resync: true };
            noteClock(ownValue(snapshot, 'ts'));
            var stateMember = ownValue(snapshot, 'state');
            var doc = isObject(ownValue(stateMember, 'doc')) ? copy(ownValue(stateMember, 'doc')) : {};
            var oldSession = ownValue(state.doc, 'session_id'), newSession = ownValue(doc, 'session_id');
            var restarted = oldSession !== undefined && oldSession !== null && newSession !== undefined &&
                newSession !== null && stableText(oldSession) !== stableText(newSession);
            if (restarted)
                pending = [];

            lastPageTs = null;
            if (isObject(ownValue(snapshot, 'player')))
                state.player = copy(ownValue(snapshot, 'player'));
            var app = ownValue(snapshot, 'app');
            state.app = {
                id: text(ownValue(app, 'id'), ''),
                name: text(ownValue(app, 'name'), ''),
                version: text(ownValue(app, 'version'), ''),
                phase: text(ownValue(app, 'phase'), 'loading'),
                pages: isArray(ownValue(app, 'pages')) ? copy(ownValue(app, 'pages')) : [],
                controls: isArray(ownValue(app, 'controls')) ? copy(ownValue(app, 'controls')) : [],
                rounds: isArray(ownValue(app, 'rounds')) ? copy(ownValue(app, 'rounds')) : [],
                page: text(ownValue(app, 'page'), ''),
                args: isObject(ownValue(app, 'args')) ? copy(ownValue(app, 'args')) : {},
                visible: ownValue(app, 'visible') === true,
                opacity: isNumber(ownValue(app, 'opacity')) ? ownValue(app, 'opacity') : 0
            };
            state.doc = doc;
            state.rev = isNumber(ownValue(stateMember, 'rev')) ? ownValue(stateMember, 'rev') : 0;
            if (isObject(ownValue(snapshot, 'show')))
                state.show = copy(ownValue(snapshot, 'show'));
            state.round = isObject(ownValue(snapshot, 'round')) ? copy(ownValue(snapshot, 'round')) : null;
            var vote = ownValue(snapshot, 'vote');
            if (vote === undefined || vote === null)
                vote = ownValue(doc, 'vote');
            state.vote = vote === undefined || vote === null ? null : copy(vote);
            state.health = isObject(ownValue(snapshot, 'health')) ? copy(ownValue(snapshot, 'health')) : {};
            var lines = isArray(ownValue(snapshot, 'log')) ? ownValue(snapshot, 'log') : [], i;
            state.log = [];
            for (i = Math.max(0, lines.length - LOG_LINES); i < lines.length; i++)
                state.log.push(logLine(lines[i], now()));
            state.connected = true;
            if (restarted)
                warn('the player restarted, this is a new show session');
            settle();
            changed('snapshot');
            return { changed: true, resync: false };
        }

        function voteFromDoc() {
            var vote = ownValue(state.doc, 'vote');
            state.vote = vote === undefined || vote === null ? null : copy(vote);
        }

        function applyState(event) {
            var whole = ownValue(event, 'state'), patch = ownValue(event, 'patch'), rev = ownValue(event, 'rev');
            if (isObject(whole)) {
                state.doc = copy(whole);
                if (isNumber(rev))
                    state.rev = rev;
            } else if (isObject(patch)) {
                if (isNumber(rev) && state.rev >= 0 && rev !== state.rev + 1)
                    return { changed: false, resync: true };
                state.doc = merge(state.doc, patch);
                if (!isObject(state.doc))
                    state.doc = {};
                if (isNumber(rev))
                    state.rev = rev;
            } else {
                return { changed: false, resync: true };
            }
            voteFromDoc();
            settle();
            return { changed: true, resync: false };
        }

        function applyPage(event) {
            var ts = ownValue(event, 'ts');
            if (isNumber(ts) && lastPageTs !== null && ts < lastPageTs)
                return { changed: false, resync: false };
            if (isNumber(ts))
                lastPageTs = ts;
            state.app.page = text(ownValue(event, 'page'), '');
            state.app.args = isObject(ownValue(event, 'args')) ? copy(ownValue(event, 'args')) : {};
            if (typeof ownValue(event, 'visible') === 'boolean')
                state.app.visible = ownValue(event, 'visible');
            settle();
            return { changed: true, resync: false };
        }

        function applySong(event) {
            var phase = ownValue(event, 'phase');
            state.song = {
                phase: phase,
                song_id: ownValue(event, 'song_id'),
                title: text(ownValue(event, 'title'), ''),
                artist: text(ownValue(event, 'artist'), ''),
                year: ownValue(event, 'year') === undefined ? null : ownValue(event, 'year'),
                fact: text(ownValue(event, 'fact'), ''),
                song_select: ownValue(event, 'song_select'),
                kind: text(ownValue(event, 'kind'), 'song')
            };
            if ((phase === 'started' || phase === 'armed') && typeof ownValue(event, 'title') === 'string')
                state.show.title = ownValue(event, 'title');
            state.show.running = phase === 'started';
            return { changed: true, resync: false };
        }

        function pick(event, current, key, fallback) {
            var value = ownValue(event, key);
            if (value !== undefined)
                return copy(value);
            value = ownValue(current, key);
            return value !== undefined ? copy(value) : fallback;
        }

        /* A close or a tally speaks of the round shown, or of an earlier one whose close or
           count came late; only an opening replaces the round. A snapshot's round carries no
           id, so while it is shown the first id that comes is taken as its own. A tally after
           the close is the closed round's result: the round stays closed. */
        function applyRound(event) {
            var current = state.round;
            var phase = text(ownValue(event, 'phase'), 'open');
            var id = ownValue(event, 'round_id');
            if (phase !== 'open') {
                if (current === null)
                    return { changed: false, resync: false };
                if (typeof current.round_id === 'string' && current.round_id !== '' && id !== current.round_id)
                    return { changed: false, resync: false };
                if (phase === 'tally' && current.phase === 'closed')
                    phase = 'closed';
            }
            state.round = {
                round_id: pick(event, current, 'round_id', ''),
                kind: pick(event, current, 'kind', 'poll'),
                phase: phase,
                spec: pick(event, current, 'spec', {}),
                tally: pick(event, current, 'tally', {})
            };
            settle();
            return { changed: true, resync: false };
        }

        function applyEvent(event) {
            if (!isObject(event))
                return { changed: false, resync: false };
            var kind = ownValue(event, 'evt'), result, i;
            if (kind === 'snapshot')
                return applySnapshot(event);
            noteClock(ownValue(event, 'ts'));
            if (kind === 'ack') {
                for (i = 0; i < pending.length; i++) {
                    if (pending[i].id !== ownValue(event, 'id'))
                        continue;
                    if (ownValue(event, 'ok') === false) {
                        warn(pending[i].label + ' refused (' + text(ownValue(event, 'err'), 'error') + ')');
                        pending.splice(i, 1);
                    } else {
                        pending[i].acked = true;
                    }
                    break;
                }
                settle();
                result = { changed: true, resync: false };
            } else if (kind === 'state') {
                result = applyState(event);
            } else if (kind === 'page') {
                result = applyPage(event);
            } else if (kind === 'app') {
                if (typeof ownValue(event, 'phase') === 'string')
                    state.app.phase = ownValue(event, 'phase');
                result = { changed: true, resync: false };
            } else if (kind === 'song') {
                result = applySong(event);
            } else if (kind === 'round') {
                result = applyRound(event);
            } else if (kind === 'health') {
                state.health = isObject(ownValue(event, 'health')) ? copy(ownValue(event, 'health')) : copy(event);
                result = { changed: true, resync: false };
            } else if (kind === 'log') {
                addLog(logLine(event, now()));
                result = { changed: true, resync: false };
            } else if (kind === 'control') {
                result = { changed: true, resync: false };
            } else {
                result = { changed: false, resync: false };
            }
            if (result.changed)
                changed(kind);
            return result;
        }

        function pend(id, label, key, value) {
            var named = key !== undefined && key !== null && key !== '';
            pending.push({
                id: id,
                label: label,
                kind: named ? 'value' : 'event',
                key: named ? key : null,
                value: named ? copy(value) : undefined,
                asked: named ? askedText(key, value) : null,
                before: named ? confirmedText(key) : null,
                acked: false,
                at: now()
            });
            changed('pending');
        }

        function remove(id) {
            for (var i = 0; i < pending.length; i++)
                if (pending[i].id === id)
                    return pending.splice(i, 1)[0];
            return null;
        }

        function giveUp(id, why) {
            var press = remove(id);
            if (!press)
                return false;
            warn(press.label + ' ' + (why || 'was not answered'));
            changed('pending');
            return true;
        }

        function expire(at) {
            var t = isNumber(at) ? at : now(), kept = [], i, press, dropped = false;
            for (i = 0; i < pending.length; i++) {
                press = pending[i];
                if (press.at > t)
                    press.at = t;
                if (t - press.at > PENDING_MS) {
                    warn(press.label + ' was not answered');
                    dropped = true;
                } else {
                    kept.push(press);
                }
            }
            pending = kept;
            if (dropped)
                changed('pending');
        }

        function dropPending() {
            if (pending.length === 0)
                return;
            pending = [];
            changed('pending');
        }

        function isPending(key, value) {
            var asked = arguments.length > 1 ? askedText(key, value) : null, i;
            for (i = 0; i < pending.length; i++)
                if (pending[i].key === key && (asked === null || pending[i].asked === asked))
                    return true;
            return false;
        }

        function reset() {
            state = initialState();
            pending = [];
            lastPageTs = null;
            clock = null;
            changed('reset');
        }

        function pages() {
            var list = state.app.pages, out = [], i, entry;
            for (i = 0; i < list.length; i++) {
                entry = list[i];
                if (typeof entry === 'string') {
                    out.push({ name: entry, title: entry, args: null, needs_round: false });
                } else if (isObject(entry) && typeof ownValue(entry, 'name') === 'string') {
                    out.push({
                        name: ownValue(entry, 'name'),
                        title: text(ownValue(entry, 'title'), ownValue(entry, 'name')),
                        args: ownValue(entry, 'args') === undefined ? null : ownValue(entry, 'args'),
                        needs_round: ownValue(entry, 'needs_round') === true
                    });
                }
            }
            return out;
        }

        function controls() {
            var list = state.app.controls, out = [], i, entry, page, kind;
            for (i = 0; i < list.length; i++) {
                entry = list[i];
                if (!isObject(entry) || ownValue(entry, 'id') === undefined)
                    continue;
                page = ownValue(entry, 'page');
                if (page !== undefined && page !== null && page !== state.app.page)
                    continue;
                kind = ownValue(entry, 'kind');
                out.push({
                    id: ownValue(entry, 'id'),
                    label: text(ownValue(entry, 'label'), String(ownValue(entry, 'id'))),
                    kind: kind === 'slider' || kind === 'toggle' ? kind : 'button',
                    min: isNumber(ownValue(entry, 'min')) ? ownValue(entry, 'min') : 0,
                    max: isNumber(ownValue(entry, 'max')) ? ownValue(entry, 'max') : 1,
                    value: isNumber(ownValue(entry, 'default')) ? ownValue(entry, 'default') : 1
                });
            }
            return out;
        }

        function scores() {
            var table = ownValue(state.doc, 'scores'), out = [], names, i;
            if (!isObject(table))
                return out;
            names = keys(table).sort();
            for (i = 0; i < names.length; i++)
                out.push({ team: names[i], value: table[names[i]] });
            return out;
        }

        function clockOffset() {
            return clock === null ? 0 : clock.offset;
        }

        function clockNote() {
            var offset = clockOffset(), minutes;
            if (Math.abs(offset) < CLOCK_NOTE_MS)
                return '';
            minutes = Math.round(Math.abs(offset) / 60000);
            return 'the player clock is ' + minutes + (minutes === 1 ? ' minute' : ' minutes') +
                (offset > 0 ? ' behind this phone' : ' ahead of this phone');
        }

        return {
            get state() { return state; },
            reset: reset,
            setConnected: function (up) {
                state.connected = !!up;
                changed('connected');
            },
            setRole: function (role) {
                state.role = role === 'band' ? 'band' : 'operator';
                changed('role');
            },
            applySnapshot: applySnapshot,
            applyEvent: applyEvent,
            pend: pend,
            giveUp: giveUp,
            expire: expire,
            dropPending: dropPending,
            isPending: isPending,
            pendingCount: function () { return pending.length; },
            pages: pages,
            controls: controls,
            scores: scores,
            log: function () { return state.log; },
            mayCommand: function () { return state.role !== 'band'; },
            clockOffset: clockOffset,
            clockNote: clockNote,
            onChange: function (listener) { listeners.push(listener); }
        };
    }

    KM.model = {
        create: create,
        merge: merge,
        PENDING_MS: PENDING_MS
    };
})(this);

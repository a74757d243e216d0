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

    var hasOwn = Object.prototype.hasOwnProperty;

    function isArray(value) {
        return Object.prototype.toString.call(value) === '[object Array]';
    }

    function isObject(value) {
        return value !== null && typeof value === 'object' && !isArray(value);
    }

    function own(object, key) {
        return (object !== null && typeof object === 'object' && hasOwn.call(object, key)) ? object[key] : undefined;
    }

    function put(object, key, value) {
        Object.defineProperty(object, key, { value: value, enumerable: true, configurable: true, writable: true });
    }

    function keys(object) {
        var out = [], key;
        for (key in object)
            if (hasOwn.call(object, key))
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
        appended = own(patch, '$append');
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
                put(out, names[i], merge(own(out, names[i]), value));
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
            ts: isNumber(own(entry, 'ts')) ? own(entry, 'ts') : now,
            level: text(own(entry, 'level'), 'info'),
            source: text(own(entry, 'source'), ''),
            text: text(own(entry, 'text'), '')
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
                return stableText(own(own(state.doc, 'scores'), key.substr(6)));
            return stableText(undefined);
        }

        function askedText(key, value) {
            if (key === 'page')
                return stableText({ page: text(own(value, 'page'), ''), args: pageArgs(own(value, 'args')) });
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
            noteClock(own(snapshot, 'ts'));
            var stateMember = own(snapshot, 'state');
            var doc = isObject(own(stateMember, 'doc')) ? copy(own(stateMember, 'doc')) : {};
            var oldSession = own(state.doc, 'session_id'), newSession = own(doc, 'session_id');
            var restarted = oldSession !== undefined && oldSession !== null && newSession !== undefined &&
                newSession !== null && stableText(oldSession) !== stableText(newSession);
            if (restarted)
                pending = [];

            lastPageTs = null;
            if (isObject(own(snapshot, 'player')))
                state.player = copy(own(snapshot, 'player'));
            var app = own(snapshot, 'app');
            state.app = {
                id: text(own(app, 'id'), ''),
                name: text(own(app, 'name'), ''),
                version: text(own(app, 'version'), ''),
                phase: text(own(app, 'phase'), 'loading'),
                pages: isArray(own(app, 'pages')) ? copy(own(app, 'pages')) : [],
                controls: isArray(own(app, 'controls')) ? copy(own(app, 'controls')) : [],
                rounds: isArray(own(app, 'rounds')) ? copy(own(app, 'rounds')) : [],
                page: text(own(app, 'page'), ''),
                args: isObject(own(app, 'args')) ? copy(own(app, 'args')) : {},
                visible: own(app, 'visible') === true,
                opacity: isNumber(own(app, 'opacity')) ? own(app, 'opacity') : 0
            };
            state.doc = doc;
            state.rev = isNumber(own(stateMember, 'rev')) ? own(stateMember, 'rev') : 0;
            if (isObject(own(snapshot, 'show')))
                state.show = copy(own(snapshot, 'show'));
            state.round = isObject(own(snapshot, 'round')) ? copy(own(snapshot, 'round')) : null;
            var vote = own(snapshot, 'vote');
            if (vote === undefined || vote === null)
                vote = own(doc, 'vote');
            state.vote = vote === undefined || vote === null ? null : copy(vote);
            state.health = isObject(own(snapshot, 'health')) ? copy(own(snapshot, 'health')) : {};
            var lines = isArray(own(snapshot, 'log')) ? own(snapshot, 'log') : [], i;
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
            var vote = own(state.doc, 'vote');
            state.vote = vote === undefined || vote === null ? null : copy(vote);
        }

        function applyState(event) {
            var whole = own(event, 'state'), patch = own(event, 'patch'), rev = own(event, 'rev');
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
            var ts = own(event, 'ts');
            if (isNumber(ts) && lastPageTs !== null && ts < lastPageTs)
                return { changed: false, resync: false };
            if (isNumber(ts))
                lastPageTs = ts;
            state.app.page = text(own(event, 'page'), '');
            state.app.args = isObject(own(event, 'args')) ? copy(own(event, 'args')) : {};
            if (typeof own(event, 'visible') === 'boolean')
                state.app.visible = own(event, 'visible');
            settle();
            return { changed: true, resync: false };
        }

        function applySong(event) {
            var phase = own(event, 'phase');
            state.song = {
                phase: phase,
                song_id: own(event, 'song_id'),
                title: text(own(event, 'title'), ''),
                artist: text(own(event, 'artist'), ''),
                year: own(event, 'year') === undefined ? null : own(event, 'year'),
                fact: text(own(event, 'fact'), ''),
                song_select: own(event, 'song_select'),
                kind: text(own(event, 'kind'), 'song')
            };
            if ((phase === 'started' || phase === 'armed') && typeof own(event, 'title') === 'string')
                state.show.title = own(event, 'title');
            state.show.running = phase === 'started';
            return { changed: true, resync: false };
        }

        function pick(event, current, key, fallback) {
            var value = own(event, key);
            if (value !== undefined)
                return copy(value);
            value = own(current, key);
            return value !== undefined ? copy(value) : fallback;
        }

        function applyRound(event) {
            var current = state.round;
            if (own(event, 'phase') === 'closed' && (current === null || own(event, 'round_id') !== current.round_id))
                return { changed: false, resync: false };
            state.round = {
                round_id: pick(event, current, 'round_id', ''),
                kind: pick(event, current, 'kind', 'poll'),
                phase: text(own(event, 'phase'), 'open'),
                spec: pick(event, current, 'spec', {}),
                tally: pick(event, current, 'tally', {})
            };
            settle();
            return { changed: true, resync: false };
        }

        function applyEvent(event) {
            if (!isObject(event))
                return { changed: false, resync: false };
            var kind = own(event, 'evt'), result, i;
            if (kind === 'snapshot')
                return applySnapshot(event);
            noteClock(own(event, 'ts'));
            if (kind === 'ack') {
                for (i = 0; i < pending.length; i++) {
                    if (pending[i].id !== own(event, 'id'))
                        continue;
                    if (own(event, 'ok') === false) {
                        warn(pending[i].label + ' refused (' + text(own(event, 'err'), 'error') + ')');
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
                if (typeof own(event, 'phase') === 'string')
                    state.app.phase = own(event, 'phase');
                result = { changed: true, resync: false };
            } else if (kind === 'song') {
                result = applySong(event);
            } else if (kind === 'round') {
                result = applyRound(event);
            } else if (kind === 'health') {
                state.health = isObject(own(event, 'health')) ? copy(own(event, 'health')) : copy(event);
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
                } else if (isObject(entry) && typeof own(entry, 'name') === 'string') {
                    out.push({
                        name: own(entry, 'name'),
                        title: text(own(entry, 'title'), own(entry, 'name')),
                        args: own(entry, 'args') === undefined ? null : own(entry, 'args'),
                        needs_round: own(entry, 'needs_round') === true
                    });
                }
            }
            return out;
        }

        function controls() {
            var list = state.app.controls, out = [], i, entry, page, kind;
            for (i = 0; i < list.length; i++) {
                entry = list[i];
                if (!isObject(entry) || own(entry, 'id') === undefined)
                    continue;
                page = own(entry, 'page');
                if (page !== undefined && page !== null && page !== state.app.page)
                    continue;
                kind = own(entry, 'kind');
                out.push({
                    id: own(entry, 'id'),
                    label: text(own(entry, 'label'), String(own(entry, 'id'))),
                    kind: kind === 'slider' || kind === 'toggle' ? kind : 'button',
                    min: isNumber(own(entry, 'min')) ? own(entry, 'min') : 0,
                    max: isNumber(own(entry, 'max')) ? own(entry, 'max') : 1,
                    value: isNumber(own(entry, 'default')) ? own(entry, 'default') : 1
                });
            }
            return out;
        }

        function scores() {
            var table = own(state.doc, 'scores'), out = [], names, i;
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

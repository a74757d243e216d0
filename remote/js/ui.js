/* The control panel: what a technician holds at arm's length to drive the stage app.
 * Every press sends one command through the link and only paints the pending look; what the
 * panel shows as true comes from the model. Every text that comes from the show, the player,
 * other phones or the relay is put on the page as text (textContent), never as markup. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};

    var DOT = '  \u00b7  ';
    var LOG_LINES = 40;

    var has = KM.proto.has;

    function isObject(v) {
        return v !== null && typeof v === 'object' && !(v instanceof Array);
    }

    function copy(v) {
        return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
    }

    function text(v) {
        return v === null || v === undefined ? '' : String(v);
    }

    function two(n) {
        return n < 10 ? '0' + n : String(n);
    }

    function clockText(ms) {
        var d = new Date(ms);
        return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
    }

    function roundTo(v, decimals) {
        var f = Math.pow(10, decimals);
        return Math.round(v * f) / f;
    }

    function clamp(v, lo, hi) {
        if (typeof lo === 'number' && v < lo) {
            v = lo;
        }
        if (typeof hi === 'number' && v > hi) {
            v = hi;
        }
        return v;
    }

    /* The declared arguments of a page as a list of {key, about}. */
    function declaredArgs(page) {
        var out = [];
        var args = page ? page.args : null;
        if (args instanceof Array) {
            for (var i = 0; i < args.length; i++) {
                var a = args[i];
                if (isObject(a) && (a.key || a.name)) {
                    out.push({ key: String(a.key || a.name), about: a });
                }
            }
        } else if (isObject(args)) {
            for (var key in args) {
                if (has(args, key)) {
                    out.push({ key: key, about: isObject(args[key]) ? args[key] : {} });
                }
            }
        }
        return out;
    }

    /* The options of a round spec as {key, label}: a plain text option is its own key. */
    function roundOptions(spec) {
        var out = [];
        var options = spec && spec.options instanceof Array ? spec.options : [];
        for (var i = 0; i < options.length; i++) {
            var o = options[i];
            if (isObject(o)) {
                var key = has(o, 'key') ? text(o.key) : String(i);
                out.push({ key: key, label: has(o, 'label') ? text(o.label) : key });
            } else {
                out.push({ key: text(o), label: text(o) });
            }
        }
        return out;
    }

    function tallyCount(tally, key) {
        if (!isObject(tally)) {
            return 0;
        }
        var counts = isObject(tally.counts) ? tally.counts : tally;
        var n = counts[key];
        return typeof n === 'number' && isFinite(n) ? n : 0;
    }

    function create(env) {
        var doc = env.document || root.document;
        var model = env.model;
        var link = env.link;
        var wake = env.wake;
        var panel = env.panel || doc.getElementById('panel');
        var pairing = env.pairing || doc.getElementById('pairing');
        var later = env.setTimeout || function (f, ms) { return root.setTimeout(f, ms); };
        var cancel = env.clearTimeout || function (t) { root.clearTimeout(t); };

        function el(tag, className, content) {
            var e = doc.createElement(tag);
            if (className) {
                e.className = className;
            }
            if (content !== undefined) {
                e.textContent = content;
            }
            return e;
        }

        function button(label, className, onPress) {
            var b = el('button', className, label);
            b.type = 'button';
            if (onPress) {
                b.addEventListener('click', onPress);
            }
            return b;
        }

        function card(className, heading) {
            var c = el('section', 'card ' + className);
            if (heading) {
                c.appendChild(el('h2', '', heading));
            }
            content.appendChild(c);
            return c;
        }

        function clear(node) {
            while (node.firstChild) {
                node.removeChild(node.firstChild);
            }
        }

        /* Confirmed and pending looks: colour is never the only sign (check mark, dot, states
         * for screen readers). */
        function look(b, on, pending) {
            var cls = b.className.replace(/(^|\s+)(on|pending)(?=\s|$)/g, '');
            if (pending) {
                cls = cls ? cls + ' pending' : 'pending';
            } else if (on) {
                cls = cls ? cls + ' on' : 'on';
            }
            if (b.className !== cls) {
                b.className = cls;
            }
            b.setAttribute('aria-pressed', on && !pending ? 'true' : 'false');
            if (pending) {
                b.setAttribute('aria-busy', 'true');
            } else {
                b.removeAttribute('aria-busy');
            }
        }

        function setText(node, value) {
            if (node.textContent !== value) {
                node.textContent = value;
            }
        }

        function show(node, visible) {
            if (node.hidden === visible) {
                node.hidden = !visible;
            }
        }

        function st() {
            return model.state;
        }

        function mayCommand() {
            return model.mayCommand();
        }

        /* ---- The alert above the dock ---- */

        var alertTimer = null;
        var alertBox = el('div', 'alert');
        alertBox.hidden = true;

        function toast(message, bad) {
            if (alertTimer !== null) {
                cancel(alertTimer);
            }
            alertBox.setAttribute('role', bad ? 'alert' : 'status');
            alertBox.setAttribute('aria-live', bad ? 'assertive' : 'polite');
            alertBox.className = bad ? 'alert bad' : 'alert';
            alertBox.textContent = text(message);
            alertBox.hidden = false;
            alertTimer = later(function () {
                alertTimer = null;
                alertBox.hidden = true;
            }, bad ? 5000 : 2600);
        }

        /* One press: the command goes out, the panel paints the pending look, and a failure is
         * told as the action's name and the reason. */
        function press(verb, fields, note, action) {
            var answer = link.send(verb, fields, note);
            answer.then(function () {
                if (verb === 'app.visible') {
                    // The player tells no event when only the visibility changes: a fresh
                    // snapshot confirms it, else the press would expire although it worked.
                    link.resync();
                }
                draw();
            }, function (why) {
                toast((action || verb) + ': ' + (why || 'no answer'), true);
                draw();
            });
            draw();
        }

        function draw() {
            if (env.redraw) {
                env.redraw();
            } else {
                render();
            }
        }

        /* ---- The fixed frame: bar, content and dock ---- */

        /* Appends node to parent and gives it back. */
        function put(parent, node) {
            parent.appendChild(node);
            return node;
        }

        var meter, meterText, playerLine, appLine, content;

        function makeFrame() {
            var bar = put(panel, el('header', 'bar'));
            var back = put(bar, button('\u2039', 'back quiet', function () { env.onBack(); }));
            back.setAttribute('aria-label', 'Back to the list of players');
            back.title = 'Players';
            var who = put(bar, el('div', 'who'));
            playerLine = put(who, el('div', 'player-line'));
            appLine = put(who, el('div', 'app-line'));
            meter = put(bar, button('', 'meter quiet', function () {
                if (link.resync()) {
                    toast('Asking the player for a fresh snapshot.', false);
                } else {
                    toast('There is no link to the player to ask.', true);
                }
            }));
            put(meter, el('span', 'dot')).setAttribute('aria-hidden', 'true');
            meterText = put(meter, el('span', 'meter-text'));
            content = put(panel, el('div', 'content'));
        }

        var splashButton, showAppButton;

        function makeDock() {
            var dock = put(panel, el('nav', 'dock'));
            dock.setAttribute('aria-label', 'Wall');
            var dockInner = put(dock, el('div', 'inner'));
            splashButton = put(dockInner, button('Back to splash', 'splash', function () {
                press('app.visible', { value: false }, { label: 'back to splash', key: 'visible', value: false }, 'back to splash');
            }));
            showAppButton = put(dockInner, button('Show the app', 'show-app', function () {
                press('app.visible', { value: true }, { label: 'show the app', key: 'visible', value: true }, 'show the app');
            }));
        }

        /* ---- Pages and the argument editor ---- */

        var pagesCard, pagesGrid, argsCard, argsHeading, argsRows, applyButton;

        function makePageCards() {
            pagesCard = card('pages', 'Pages');
            pagesGrid = put(pagesCard, el('div', 'grid'));
            argsCard = card('args');
            argsHeading = put(argsCard, el('h2', ''));
            argsRows = put(argsCard, el('div', 'rows'));
            applyButton = put(put(argsCard, el('div', 'actions')), button('', 'wide', function () {
                if (editor.page) {
                    sendPage(editor.page, copy(editor.values));
                }
            }));
        }

        var pageButtons = [];
        var pagesKey = null;
        var editor = { page: '', basis: null, values: {}, rowsKey: null };

        function pageFor(name) {
            var pages = model.pages();
            for (var i = 0; i < pages.length; i++) {
                if (pages[i].name === name) {
                    return pages[i];
                }
            }
            return null;
        }

        function pageArgsFor(name) {
            return name === editor.page && declaredArgs(pageFor(name)).length > 0 && mayCommand()
                ? copy(editor.values) : {};
        }

        /* A page without arguments goes without the member; the model counts that as empty. */
        function sendPage(name, args) {
            var fields = { page: name, args: isObject(args) && Object.keys(args).length > 0 ? args : undefined };
            press('page', fields, { label: 'page ' + name, key: 'page', value: { page: name, args: args || {} } },
                  'page ' + name);
        }

        function buildPages() {
            var pages = model.pages();
            var key = JSON.stringify(pages) + '|' + mayCommand();
            if (key === pagesKey) {
                return;
            }
            pagesKey = key;
            clear(pagesGrid);
            pageButtons = [];
            for (var i = 0; i < pages.length; i++) {
                (function (page) {
                    var b = button(text(page.title || page.name), '', function () {
                        sendPage(page.name, pageArgsFor(page.name));
                    });
                    b.disabled = !mayCommand();
                    pagesGrid.appendChild(b);
                    pageButtons.push({ name: page.name, node: b });
                })(pages[i]);
            }
        }

        function drawPages() {
            var app = st().app;
            show(pagesCard, pageButtons.length > 0);
            var anyPending = model.isPending('page');
            for (var i = 0; i < pageButtons.length; i++) {
                var p = pageButtons[i];
                var mine = model.isPending('page', { page: p.name, args: pageArgsFor(p.name) });
                look(p.node, p.name === app.page && !anyPending, mine || (anyPending && p.name === app.page));
            }
        }

        function argRow(arg) {
            var about = arg.about;
            var label = text(about.label || arg.key);
            var row = el('div', 'row');
            row.appendChild(el('span', 'name', label));
            var type = about.type;
            var current = editor.values[arg.key];
            if (type === 'int' || type === 'number') {
                var isInt = type === 'int';
                var step = typeof about.step === 'number' && about.step > 0 ? about.step : (isInt ? 1 : 0.1);
                var start = typeof current === 'number' ? current
                    : typeof about['default'] === 'number' ? about['default']
                    : typeof about.min === 'number' ? about.min : 0;
                editor.values[arg.key] = start;
                var value = el('span', 'value', text(start));
                var stepBy = function (sign) {
                    var v = clamp(editor.values[arg.key] + sign * step, about.min, about.max);
                    v = isInt ? Math.round(v) : roundTo(v, 3);
                    editor.values[arg.key] = clamp(v, about.min, about.max);
                    value.textContent = text(editor.values[arg.key]);
                    draw();
                };
                var lower = button('-', '', function () { stepBy(-1); });
                lower.setAttribute('aria-label', 'Lower ' + label);
                var raise = button('+', '', function () { stepBy(1); });
                raise.setAttribute('aria-label', 'Raise ' + label);
                row.appendChild(lower);
                row.appendChild(value);
                row.appendChild(raise);
            } else if (type === 'bool') {
                editor.values[arg.key] = current === true;
                var toggle = button('', '', function () {
                    editor.values[arg.key] = !editor.values[arg.key];
                    paintToggle();
                    draw();
                });
                var paintToggle = function () {
                    toggle.textContent = editor.values[arg.key] ? 'On' : 'Off';
                    toggle.setAttribute('aria-pressed', editor.values[arg.key] ? 'true' : 'false');
                };
                toggle.setAttribute('aria-label', label);
                paintToggle();
                row.appendChild(toggle);
            } else if (type === 'choice') {
                var choices = about.choices instanceof Array ? about.choices : [];
                var valueOf = function (c) { return isObject(c) ? c.value : c; };
                var labelOf = function (c) { return text(isObject(c) && has(c, 'label') ? c.label : valueOf(c)); };
                var index = 0;
                for (var i = 0; i < choices.length; i++) {
                    if (JSON.stringify(valueOf(choices[i])) === JSON.stringify(current)) {
                        index = i;
                        break;
                    }
                }
                var cycle = button('', '', function () {
                    if (choices.length > 0) {
                        index = (index + 1) % choices.length;
                        paintChoice();
                        draw();
                    }
                });
                var paintChoice = function () {
                    if (choices.length === 0) {
                        return;
                    }
                    editor.values[arg.key] = valueOf(choices[index]);
                    cycle.textContent = labelOf(choices[index]);
                    cycle.setAttribute('aria-label', labelOf(choices[index]) + ', next choice');
                };
                paintChoice();
                row.appendChild(cycle);
            } else {
                var field = el('input', '');
                field.type = 'text';
                field.maxLength = typeof about.max === 'number' && about.max > 0 ? about.max : 120;
                field.value = current === undefined || current === null ? '' : text(current);
                field.setAttribute('aria-label', label);
                field.addEventListener('input', function () {
                    editor.values[arg.key] = field.value;
                    draw();
                });
                if (current === undefined) {
                    editor.values[arg.key] = '';
                }
                row.appendChild(field);
            }
            return row;
        }

        function drawArgs() {
            var app = st().app;
            var page = pageFor(app.page);
            var args = mayCommand() ? declaredArgs(page) : [];
            if (args.length === 0) {
                show(argsCard, false);
                editor.page = '';
                editor.rowsKey = null;
                return;
            }
            var key = app.page + '|' + JSON.stringify(app.args || {}) + '|' + JSON.stringify(page.args);
            if (key !== editor.rowsKey) {
                editor.rowsKey = key;
                editor.page = app.page;
                editor.values = isObject(app.args) ? copy(app.args) : {};
                clear(argsRows);
                for (var i = 0; i < args.length; i++) {
                    argsRows.appendChild(argRow(args[i]));
                }
                setText(argsHeading, text(page.title || page.name));
                applyButton.textContent = 'Apply to ' + page.name;
            }
            show(argsCard, true);
            look(applyButton, false, model.isPending('page', { page: editor.page, args: editor.values }));
        }

        /* ---- Controls ---- */

        var controlsCard, controlsBox;

        function makeControlsCard() {
            controlsCard = card('controls', 'Controls');
            controlsBox = put(controlsCard, el('div', ''));
        }

        var controlsKey = null;
        var sliderValues = {};

        function buildControls() {
            var controls = mayCommand() ? model.controls() : [];
            var key = JSON.stringify(controls);
            if (key === controlsKey) {
                return;
            }
            controlsKey = key;
            clear(controlsBox);
            var grid = el('div', 'grid');
            for (var i = 0; i < controls.length; i++) {
                (function (c) {
                    var label = text(c.label);
                    if (c.kind === 'slider') {
                        var lo = Math.min(c.min, c.max), hi = Math.max(c.min, c.max);
                        var step = hi - lo === 0 ? 0.1 : (hi - lo) / 10;
                        if (!has(sliderValues, c.id)) {
                            sliderValues[c.id] = clamp(c.value, lo, hi);
                        }
                        var row = el('div', 'row');
                        row.appendChild(el('span', 'name', label));
                        var value = el('span', 'value', text(sliderValues[c.id]));
                        var stepBy = function (sign) {
                            var v = roundTo(clamp(sliderValues[c.id] + sign * step, lo, hi), 2);
                            sliderValues[c.id] = clamp(v, lo, hi);
                            value.textContent = text(sliderValues[c.id]);
                            press('control', { control_id: c.id, value: sliderValues[c.id] }, { label: label }, label);
                        };
                        var lower = button('-', '', function () { stepBy(-1); });
                        lower.setAttribute('aria-label', 'Lower ' + label);
                        var raise = button('+', '', function () { stepBy(1); });
                        raise.setAttribute('aria-label', 'Raise ' + label);
                        row.appendChild(lower);
                        row.appendChild(value);
                        row.appendChild(raise);
                        controlsBox.appendChild(row);
                    } else {
                        grid.appendChild(button(label, '', function () {
                            press('control', { control_id: c.id, value: 1 }, { label: label }, label);
                        }));
                    }
                })(controls[i]);
            }
            controlsBox.appendChild(grid);
            show(controlsCard, controls.length > 0);
        }

        /* ---- The round ---- */

        var roundCard, roundPill, roundMeta, roundQuestion, tallyBox, roundActions;

        function makeRoundCard() {
            roundCard = card('round', 'Round');
            var roundHead = put(roundCard, el('div', ''));
            roundPill = put(roundHead, el('span', 'pill'));
            roundMeta = put(roundHead, el('span', 'meta'));
            roundQuestion = put(roundCard, el('div', 'question'));
            tallyBox = put(roundCard, el('div', 'tally'));
            roundActions = put(roundCard, el('div', 'actions'));
        }

        var roundKey = null;

        function declaredRoundToOpen() {
            var app = st().app;
            var rounds = app.rounds instanceof Array ? app.rounds : [];
            for (var i = 0; i < rounds.length; i++) {
                var r = rounds[i];
                if (!isObject(r) || (r.page && r.page !== app.page)) {
                    continue;
                }
                var from = typeof r.options_from === 'string' ? r.options_from : '';
                if (from.indexOf('args.') !== 0) {
                    continue;
                }
                var list = isObject(app.args) ? app.args[from.slice(5)] : undefined;
                if (list instanceof Array) {
                    return { kind: text(r.kind || 'poll'), options: list,
                                      closes: typeof r.default_ms === 'number' ? r.default_ms : 0 };
                }
            }
            return null;
        }

        function roundButton(label, verb, fields, note, pendingValue) {
            var b = button(label, 'wide', function () { press(verb, fields, note, verb); });
            b.setAttribute('data-round', pendingValue || '');
            roundActions.appendChild(b);
            return b;
        }

        function drawRound() {
            var state = st();
            var round = state.round;
            var scores = (isObject(state.doc) && isObject(state.doc.scores)) ? state.doc.scores : {};
            var opening = mayCommand() && (!round || round.phase === 'closed') ? declaredRoundToOpen() : null;
            var key = JSON.stringify([round, mayCommand(), Object.keys(scores).sort(), opening]);
            if (key !== roundKey) {
                roundKey = key;
                var phase = round ? text(round.phase) : '';
                roundPill.textContent = round ? phase : 'no round';
                roundPill.className = 'pill' + (phase === 'open' || phase === 'tally' ? ' ' + phase : '');
                // A round taken from a snapshot carries no id of its own: the document names it.
                var roundId = round ? text(round.round_id) ||
                    (round.phase !== 'closed' && isObject(state.doc) ? text(state.doc.open_round) : '') : '';
                roundMeta.textContent = round ? [text(round.kind), roundId].join('  ') : '';
                var spec = round && isObject(round.spec) ? round.spec : {};
                roundQuestion.textContent = text(spec.question);
                show(roundQuestion, !!spec.question);
                clear(tallyBox);
                var options = round ? roundOptions(spec) : [];
                var total = isObject(round && round.tally) && typeof round.tally.total === 'number' ? round.tally.total : null;
                if (total === null) {
                    total = 0;
                    for (var i = 0; i < options.length; i++) {
                        total += tallyCount(round.tally, options[i].key);
                    }
                }
                for (var j = 0; j < options.length; j++) {
                    (function (o) {
                        var count = tallyCount(round.tally, o.key);
                        var row = el('div', 'row');
                        row.appendChild(el('span', 'name', o.label));
                        var track = el('div', 'bar-track');
                        var fill = el('div', 'bar-fill');
                        fill.style.width = (total > 0 ? Math.max(0, Math.min(100, count * 100 / total)) : 0) + '%';
                        track.appendChild(fill);
                        row.appendChild(track);
                        row.appendChild(el('span', 'count', total > 0 ? count + ' (' + Math.round(count * 100 / total) + '%)' : String(count)));
                        if (mayCommand() && has(scores, o.key)) {
                            var plus = button('+1', '', function () {
                                press('score.add', { team: o.key, delta: 1 }, { label: 'score.add ' + o.key }, 'score.add');
                            });
                            plus.setAttribute('aria-label', 'Give ' + o.key + ' a point');
                            row.appendChild(plus);
                        }
                        tallyBox.appendChild(row);
                    })(options[j]);
                }
                clear(roundActions);
                if (mayCommand()) {
                    if (round && (phase === 'open' || phase === 'tally')) {
                        roundButton('Close the round', 'round.close', { round_id: roundId || undefined },
                                                { label: 'round.close', key: 'round', value: 'closed' }, 'closed');
                        roundButton('Discard the votes', 'round.clear', { round_id: roundId || undefined }, { label: 'round.clear' });
                    } else if (round && isObject(round.spec) && round.kind) {
                        roundButton('Open this round again', 'round.open', { kind: round.kind, spec: copy(round.spec) },
                                                { label: 'round.open', key: 'round', value: 'open' }, 'open');
                    }
                    if (opening) {
                        roundButton('Open a ' + opening.kind, 'round.open',
                                                { kind: opening.kind, spec: { options: copy(opening.options), closes_in_ms: opening.closes } },
                                                { label: 'round.open', key: 'round', value: 'open' }, 'open');
                    }
                }
            }
            var buttons = roundActions.childNodes;
            for (var k = 0; k < buttons.length; k++) {
                var want = buttons[k].getAttribute('data-round');
                look(buttons[k], false, want !== '' && model.isPending('round', want));
            }
        }

        /* ---- Scores ---- */

        var scoresCard, scoresBox;

        function makeScoresCard() {
            scoresCard = card('scores', 'Scores');
            scoresBox = put(scoresCard, el('div', ''));
        }

        var scoresKey = null;
        var zeroButtons = [];

        function drawScores() {
            var scores = model.scores();
            var key = JSON.stringify(scores) + '|' + mayCommand();
            if (key !== scoresKey) {
                scoresKey = key;
                clear(scoresBox);
                zeroButtons = [];
                for (var i = 0; i < scores.length; i++) {
                    (function (s) {
                        var team = text(s.team);
                        var row = el('div', 'row');
                        row.appendChild(el('span', 'name', team));
                        var value = el('span', 'value', text(s.value));
                        if (mayCommand()) {
                            var minus = button('-1', '', function () {
                                press('score.add', { team: s.team, delta: -1 }, { label: 'score.add ' + team }, 'score.add');
                            });
                            minus.setAttribute('aria-label', 'Take a point from ' + team);
                            var plus = button('+1', '', function () {
                                press('score.add', { team: s.team, delta: 1 }, { label: 'score.add ' + team }, 'score.add');
                            });
                            plus.setAttribute('aria-label', 'Give ' + team + ' a point');
                            var zero = button('0', 'quiet', function () {
                                press('score.set', { team: s.team, value: 0 }, { label: 'score.set ' + team, key: 'score:' + s.team, value: 0 },
                                            'score.set');
                            });
                            zero.setAttribute('aria-label', 'Set ' + team + ' to zero');
                            row.appendChild(minus);
                            row.appendChild(value);
                            row.appendChild(plus);
                            row.appendChild(zero);
                            zeroButtons.push({ team: s.team, node: zero });
                        } else {
                            row.appendChild(value);
                        }
                        scoresBox.appendChild(row);
                    })(scores[i]);
                }
            }
            show(scoresCard, scores.length > 0);
            for (var j = 0; j < zeroButtons.length; j++) {
                look(zeroButtons[j].node, false, model.isPending('score:' + zeroButtons[j].team, 0));
            }
        }

        /* ---- The show buttons, built once per showing ---- */

        var showCard, showGrid;

        function makeShowCard() {
            showCard = card('show', 'Show');
            showGrid = put(showCard, el('div', 'grid'));
        }

        function buildShow() {
            clear(showGrid);
            showGrid.appendChild(button('Start', '', function () { press('show.start', {}, { label: 'show.start' }, 'show.start'); }));
            showGrid.appendChild(button('Stop', '', function () { press('show.stop', {}, { label: 'show.stop' }, 'show.stop'); }));
            showGrid.appendChild(button('Next cue', '', function () {
                var cue = st().show && typeof st().show.cue === 'number' ? st().show.cue : 0;
                press('show.cue', { index: cue + 1 }, { label: 'show.cue ' + (cue + 1) }, 'show.cue');
            }));
            showGrid.appendChild(button('Reload the page', 'quiet', function () {
                press('app.reload', {}, { label: 'app.reload' }, 'app.reload');
            }));
        }

        /* ---- Setting a value by hand ---- */

        var patchCard;

        function makePatchCard() {
            patchCard = put(content, el('details', 'card patch'));
            put(patchCard, el('summary', '', 'Set a value by hand'));
            put(patchCard, el('p', 'note', 'A merge patch into the show state. Anything a vote can set can be set here as well.'));
            var patchText = put(patchCard, el('textarea', ''));
            patchText.placeholder = '{"scores": {"Red": 3}}';
            patchText.setAttribute('aria-label', 'Patch');
            patchText.spellcheck = false;
            var patchNote = put(patchCard, el('p', 'note patch-status'));
            patchNote.setAttribute('role', 'status');
            put(patchCard, button('Send the patch', 'wide', function () {
                var patch;
                try {
                    patch = JSON.parse(patchText.value);
                } catch (e) {
                    patchNote.textContent = 'That is not valid JSON.';
                    return;
                }
                patchNote.textContent = '';
                press('state.set', { patch: patch }, { label: 'state.set' }, 'state.set');
            }));
        }

        /* ---- The activity log ---- */

        var logBox;

        function makeActivityCard() {
            logBox = put(card('activity', 'Activity'), el('div', 'log'));
            logBox.setAttribute('role', 'log');
            logBox.setAttribute('aria-live', 'off');
        }

        var logKey = null;

        function drawLog() {
            var lines = model.log();
            var first = Math.max(0, lines.length - LOG_LINES);
            var newest = lines.length > 0 ? lines[lines.length - 1] : null;
            var key = lines.length + '|' + (newest ? newest.ts + newest.text : '') + '|' + model.clockOffset();
            if (key === logKey) {
                return;
            }
            logKey = key;
            var offset = model.clockOffset() || 0;
            var frag = doc.createDocumentFragment();
            for (var i = first; i < lines.length; i++) {
                var l = lines[i];
                var line = el('div', 'line' + (l.level === 'warn' || l.level === 'warning' ? ' warn' : l.level === 'error' ? ' error' : ''));
                line.appendChild(el('span', 'time', clockText((typeof l.ts === 'number' ? l.ts : 0) + offset) + ' '));
                line.appendChild(el('span', 'source', text(l.source) + '  '));
                line.appendChild(el('span', 'text', text(l.text)));
                frag.appendChild(line);
            }
            clear(logBox);
            logBox.appendChild(frag);
            logBox.scrollTop = logBox.scrollHeight;
        }

        /* ---- The parts drawn on every change ---- */

        var nowLabel, nowTitle, nowDetail;

        function makeNowCard() {
            var nowCard = card('now');
            nowCard.setAttribute('aria-live', 'polite');
            nowCard.setAttribute('aria-atomic', 'true');
            nowLabel = put(nowCard, el('div', 'label'));
            nowTitle = put(nowCard, el('div', 'title'));
            nowDetail = put(nowCard, el('div', 'detail'));
        }

        var audienceCard, audienceCode, audienceNote;

        function makeAudienceCard() {
            audienceCard = card('audience', 'Audience');
            put(audienceCard, el('div', 'note', 'Code'));
            audienceCode = put(audienceCard, el('div', 'code'));
            audienceNote = put(audienceCard, el('div', 'note'));
        }

        var deviceLine, wakeButton, wakeNote;

        function makeDeviceCard() {
            var deviceCard = card('device', 'This device');
            deviceLine = put(deviceCard, el('div', 'note'));
            var deviceActions = put(deviceCard, el('div', 'actions'));
            wakeButton = put(deviceActions, button('Keep the screen on', 'wide', function () {
                if (!wake) {
                    toast('This browser will not keep the screen on.', true);
                    return;
                }
                if (wake.wanted()) {
                    wake.off();
                    draw();
                    return;
                }
                wake.on(function (mode) {
                    if (mode === 'none') {
                        toast('This browser will not keep the screen on.', true);
                    }
                    draw();
                });
            }));
            put(deviceActions, button('Forget this player', 'wide danger', function () { env.onForget(); }));
            wakeNote = put(deviceCard, el('div', 'note wake-note'));
        }

        function drawBar() {
            var state = st();
            var name = text((env.device() || {}).player_name);
            setText(playerLine, text(state.player && state.player.show) || name || 'Kelmarra');
            var app = state.app;
            var appName = text(app.name);
            var second = appName ? appName + (app.phase !== 'ready' ? '  page ' + text(app.phase) : '') : name;
            setText(appLine, second);
            var status = link.status();
            var quality = link.quality();
            var reading = quality === 'good' || quality === 'slow' || quality === 'poor'
                ? (typeof status.rtt === 'number' ? status.rtt + ' ms' : 'linked')
                : quality === 'up' ? 'linked' : quality;
            setText(meterText, reading);
            var cls = 'meter quiet q-' + quality;
            if (meter.className !== cls) {
                meter.className = cls;
            }
            meter.setAttribute('aria-label', 'Link ' + quality + ', ' + reading + '. Press to ask for a fresh snapshot.');
        }

        function drawNow() {
            var state = st();
            var song = state.song;
            var label, title, detail = '';
            if (song && song.title) {
                label = song.phase === 'started' ? 'Now' : text(song.phase);
                title = text(song.title);
                var parts = [];
                if (song.artist) { parts.push(text(song.artist)); }
                if (song.year !== null && song.year !== undefined && song.year !== '') { parts.push(text(song.year)); }
                if (song.fact) { parts.push(text(song.fact)); }
                detail = parts.join(DOT);
            } else if (state.show && state.show.title) {
                label = state.show.running ? 'Now' : 'Armed';
                title = text(state.show.title);
            } else {
                label = 'Now';
                title = 'Nothing playing';
            }
            setText(nowLabel, label);
            setText(nowTitle, title);
            setText(nowDetail, detail);
            show(nowDetail, detail !== '');
        }

        function drawAudience() {
            var vote = st().vote;
            var code = vote && vote.code ? text(vote.code) : '';
            show(audienceCard, code !== '');
            setText(audienceCode, code);
            setText(audienceNote, vote && vote.vote_url ? 'The wall is showing the QR for this code.' : 'Read this code out to the room.');
        }

        function drawDevice() {
            var d = env.device() || {};
            var parts = [text(d.name), text(d.role), text(d.address) + ':' + text(d.port), 'paired by ' + text(d.paired_by || 'qr')];
            var note = model.clockNote();
            if (note) {
                parts.push(note);
            }
            setText(deviceLine, parts.join(DOT));
            var held = wake ? wake.held() : false;
            setText(wakeButton, held ? 'Screen is being kept on' : 'Keep the screen on');
            wakeButton.setAttribute('aria-pressed', held ? 'true' : 'false');
            var mode = wake ? wake.mode() : 'none';
            var wakeText = mode === 'video' ? 'Held awake while this page is in front.'
                : mode === 'wakelock' ? 'Held awake by the browser.'
                : wake && wake.asked() && wake.wanted() ? 'This browser will not hold the screen awake. Set the phone display timeout longer.' : '';
            setText(wakeNote, wakeText);
            show(wakeNote, wakeText !== '');
        }

        function drawDock() {
            var visible = st().app.visible === true;
            var commanding = mayCommand();
            splashButton.disabled = !commanding;
            showAppButton.disabled = !commanding;
            look(splashButton, !visible, model.isPending('visible', false));
            look(showAppButton, visible, model.isPending('visible', true));
        }

        function render() {
            if (panel.hidden) {
                return;
            }
            buildPages();
            buildControls();
            var commanding = mayCommand();
            show(showCard, commanding);
            show(patchCard, commanding);
            drawBar();
            drawNow();
            drawPages();
            drawArgs();
            drawRound();
            drawScores();
            drawAudience();
            drawLog();
            drawDevice();
            drawDock();
        }

        /* ---- The panel, card by card in the order they stand ---- */

        clear(panel);
        makeFrame();
        makeNowCard();
        makePageCards();
        makeControlsCard();
        makeRoundCard();
        makeScoresCard();
        makeAudienceCard();
        makeShowCard();
        makePatchCard();
        makeActivityCard();
        makeDeviceCard();
        doc.body.appendChild(alertBox);
        makeDock();

        var ui = {
            showPairing: function () {
                panel.hidden = true;
                if (pairing) {
                    pairing.hidden = false;
                }
            },
            showPanel: function () {
                if (pairing) {
                    pairing.hidden = true;
                }
                panel.hidden = false;
                pagesKey = null;
                controlsKey = null;
                buildShow();
                render();
            },
            render: render,
            toast: toast
        };
        return ui;
    }

    KM.ui = { create: create };
})(typeof window !== 'undefined' ? window : this);

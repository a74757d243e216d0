/* Start-up and the pairing view. Reads a pairing offer from the page's fragment (and removes
 * it from the address bar at once, so the secret stays out of history and bookmarks), pairs by
 * QR or by PIN, lists the players this phone knows and puts the chosen record to use.
 *
 * Every text that came from the network or the fragment goes on the page as textContent. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};
    var doc = root.document;

    var NAME_MAX = 32;
    var PIN_DIGITS = 6;
    var TEXT = {
        scan: 'Scan the QR on the player\u2019s Tonight screen, under Remotes.',
        nameNote: 'Name this device so it can be told apart in the player\u2019s list.',
        weak: 'This browser has no secure random source. Pair over a cable or use a different browser.',
        bandOffer: 'This QR grants a band view. It can watch, and it cannot send commands.',
        operatorOffer: 'This QR grants operator control of the Stage App.',
        pinDigits: 'The PIN is six digits.',
        exchanging: 'Exchanging keys with the player.',
        unknownDevice: 'This player no longer knows this device. Scan the QR again.'
    };

    function el(id) {
        return doc.getElementById(id);
    }

    function show(node, visible) {
        if (visible)
            node.removeAttribute('hidden');
        else
            node.setAttribute('hidden', '');
    }

    function say(node, text) {
        node.textContent = text;
    }

    function userAgent() {
        return (root.navigator && root.navigator.userAgent) || '';
    }

    function clientWord(agent) {
        if (/iPad|iPhone/.test(agent))
            return 'safari/ios';
        if (/Android/.test(agent))
            return 'chrome/android';
        if (/Firefox/.test(agent))
            return 'firefox';
        if (agent.indexOf('Edg/') >= 0)
            return 'edge';
        return 'browser';
    }

    function agentName(agent) {
        if (/iPad/.test(agent))
            return 'iPad';
        if (/iPhone/.test(agent))
            return 'iPhone';
        if (/Android/.test(agent))
            return /Mobile/.test(agent) ? 'Android phone' : 'Android tablet';
        return 'Remote';
    }

    function cut(text) {
        return text.length > NAME_MAX ? text.substr(0, NAME_MAX) : text;
    }

    // What the PIN field keeps of what was typed or pasted: its digits, so "123 456" or
    // "12-34-56" is the PIN. The length is judged on the digits, never on the text: a limit on
    // the text cut a pasted "12 34 56" to "1234". More than six stay (up to twice that, a bound
    // on the field) so that Pair refuses them rather than a cut turning them into another PIN.
    function pinFieldDigits(text) {
        return String(text).replace(/[^0-9]/g, '').substr(0, 2 * PIN_DIGITS);
    }

    // Reads the offer in the fragment and takes it out of the address bar before anything else.
    function takeFragmentOffer() {
        var found = KM.proto.parseFragment(root.location ? root.location.hash : '');
        if (found) {
            try {
                root.history.replaceState(null, '', root.location.pathname + root.location.search);
            } catch (e) {
                root.location.hash = '';
            }
        }
        return found;
    }

    function start() {
        var found = takeFragmentOffer();
        var store = KM.store.create();
        var model = KM.model.create();
        var wake = KM.wake && KM.wake.create ? KM.wake.create() : null;
        var client = clientWord(userAgent());
        var link = KM.link.create({ store: store, model: model, client: client, onUnpaired: onUnpaired,
                                    redraw: scheduleRender });
        var panel = null;
        var offer = null;
        var inUse = null;
        var weak = !KM.proto.hasSecureRandom();
        var renderQueued = false;

        KM.app = { store: store, model: model, link: link, panel: null, wake: wake };

        function pageHost() {
            return (root.location && root.location.hostname) || '127.0.0.1';
        }

        function pagePort() {
            var port = root.location && root.location.port;
            return port ? Number(port) : 7781;
        }

        function defaultName() {
            var stored = store.pref('device_name');
            return typeof stored === 'string' && stored !== '' ? stored : agentName(userAgent());
        }

        function scheduleRender() {
            if (renderQueued || !panel)
                return;
            renderQueued = true;
            var run = function () {
                renderQueued = false;
                if (panel && inUse)
                    panel.render();
            };
            if (typeof root.requestAnimationFrame === 'function')
                root.requestAnimationFrame(run);
            else
                root.setTimeout(run, 16);
        }

        function renderKnown() {
            var list = el('known-list'), records = store.devices(), i;
            while (list.firstChild)
                list.removeChild(list.firstChild);
            for (i = 0; i < records.length; i++)
                list.appendChild(knownRow(records[i]));
            show(el('known'), records.length > 0);
            show(el('storage-note'), !store.persistent());
        }

        function knownRow(record) {
            var row = doc.createElement('li');
            var use = doc.createElement('button');
            use.type = 'button';
            use.className = 'use';
            use.textContent = [record.player_name || 'Kelmarra', record.address, record.role].join('  \u00b7  ');
            use.onclick = function () { useRecord(record); };
            var forget = doc.createElement('button');
            forget.type = 'button';
            forget.className = 'forget';
            forget.textContent = 'Forget';
            forget.onclick = function () {
                store.forget(store.keyOf(record));
                renderKnown();
            };
            row.appendChild(use);
            row.appendChild(forget);
            return row;
        }

        function showPairing() {
            inUse = null;
            if (link.disconnect)
                link.disconnect();
            if (panel)
                panel.showPairing();
            else {
                show(el('panel'), false);
                show(el('pairing'), true);
            }
            renderKnown();
        }

        // The link's word that the player no longer knows this device.
        function onUnpaired() {
            if (panel && panel.toast)
                panel.toast(TEXT.unknownDevice, true);
            showPairing();
        }

        // A paired or chosen record: the model starts over, the link takes it, it becomes the
        // active one, and the panel shows once it is built.
        function useRecord(record) {
            model.reset();
            if (link.use)
                link.use(record);
            store.setActiveKey(store.keyOf(record));
            inUse = record;
            if (panel) {
                panel.showPanel();
                if (link.connect)
                    link.connect();
            } else {
                renderKnown();
            }
        }

        function showOffer(found) {
            offer = found;
            say(el('offer-title'), 'Pair with ' + found.player_name);
            say(el('offer-role'), found.role === 'band' ? TEXT.bandOffer : TEXT.operatorOffer);
            el('offer-name').value = defaultName();
            say(el('note'), weak ? TEXT.weak : TEXT.nameNote);
            show(el('offer'), true);
        }

        function pairByQr() {
            if (!offer)
                return;
            var button = el('offer-pair');
            var name = cut(el('offer-name').value.replace(/^\s+|\s+$/g, '') || defaultName());
            store.pref('device_name', name);
            button.disabled = true;
            var target = { address: pageHost(), port: pagePort(), url: '' };
            link.pair(target, offer, name, client, Date.now(), function (error, result) {
                button.disabled = false;
                if (error) {
                    say(el('note'), error);
                    return;
                }
                store.floorCounter(result.record.device_id, result.ctrMin + 1);
                store.save(result.record);
                offer = null;
                show(el('offer'), false);
                useRecord(result.record);
            });
        }

        function pairByPin() {
            var button = el('pin-pair'), status = el('pin-status');
            var address = el('pin-address').value.replace(/^\s+|\s+$/g, '') || pageHost();
            var port = Number(el('pin-port').value.replace(/^\s+|\s+$/g, ''));
            if (!(port >= 1 && port <= 65535) || Math.floor(port) !== port)
                port = 7781;
            var pin = pinFieldDigits(el('pin-code').value);
            var name = cut(el('pin-name').value.replace(/^\s+|\s+$/g, '') || defaultName());
            var role = el('pin-band').checked ? 'band' : 'operator';
            if (pin.length !== PIN_DIGITS) {
                say(status, TEXT.pinDigits);
                return;
            }
            // A key from Math.random could be recomputed by anyone who saw the exchange, and
            // with it the wrapped secret; a QR pairing needs no randomness from the phone.
            if (weak || !KM.proto.hasSecureRandom()) {
                say(status, TEXT.weak);
                return;
            }
            button.disabled = true;
            say(status, TEXT.exchanging);
            store.pref('device_name', name);
            link.pairByPin({ address: address, port: port, pin: pin, name: name, role: role }, Date.now(),
                function (error, result) {
                    button.disabled = false;
                    if (error) {
                        say(status, error);
                        return;
                    }
                    store.floorCounter(result.record.device_id, result.ctrMin + 1);
                    store.save(result.record);
                    el('pin-code').value = '';
                    say(status, '');
                    useRecord(result.record);
                });
        }

        // The PIN field keeps digits only, so "12 34 56" typed or pasted with blanks is the six
        // digits.
        el('pin-code').addEventListener('input', function () {
            var field = el('pin-code'), digits = pinFieldDigits(field.value);
            if (digits !== field.value)
                field.value = digits;
        });
        el('offer-pair').onclick = pairByQr;
        el('pin-pair').onclick = pairByPin;

        if (KM.ui && KM.ui.create) {
            panel = KM.ui.create({
                document: doc, model: model, wake: wake, link: link, store: store,
                device: function () { return inUse; },
                onBack: showPairing,
                onForget: function () {
                    if (inUse)
                        store.forget(store.keyOf(inUse));
                    showPairing();
                }
            });
            KM.app.panel = panel;
        }
        model.onChange(scheduleRender);

        el('pin-address').value = pageHost();
        el('pin-port').value = String(pagePort());
        el('pin-name').value = defaultName();

        if (found) {
            showPairing();
            showOffer(found);
        } else if (store.active()) {
            useRecord(store.active());
        } else {
            showPairing();
            say(el('note'), TEXT.scan);
        }

        doc.addEventListener('visibilitychange', function () {
            if (doc.visibilityState !== 'visible')
                return;
            if (wake && wake.resume)
                wake.resume();
            if (inUse && link.connect && link.status && link.status().state !== 'up')
                link.connect();
        });
        root.addEventListener('online', function () {
            if (inUse && link.connect)
                link.connect();
        });
    }

    KM.main = { clientWord: clientWord, agentName: agentName, pinFieldDigits: pinFieldDigits };

    if (doc.readyState === 'loading')
        doc.addEventListener('DOMContentLoaded', start);
    else
        start();
})(this);

/* What the phone remembers under "kmstage1:" in localStorage: the players it has paired with,
 * the one in use, the command counters it has reserved and its preferences. Storage may be
 * missing, blocked or full: every read that throws reads as absent, every write that throws
 * marks the store not persistent, and the app goes on in memory.
 *
 * Counters never go back across a reload or a crash: values are reserved in blocks of 64 and
 * a block's end is written before any value of it is used. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};

    var PREFIX = 'kmstage1:';
    var MAX_DEVICES = 16;
    var BLOCK = 64;

    var ownValue = KM.proto.ownValue;

    function keyOf(record) {
        var id = ownValue(record, 'player_id');
        if (typeof id === 'string' && id !== '')
            return id;
        return String(ownValue(record, 'address')) + ':' + String(ownValue(record, 'port'));
    }

    // storage: a Storage-like object to use instead of the browser's (tests), or nothing.
    function create(storage) {
        var backing = null;
        var persistent = false;
        var memory = Object.create(null); // written this visit; null marks a removal
        var counters = Object.create(null);

        try {
            backing = storage || root.localStorage || null;
            if (backing) {
                backing.setItem(PREFIX + 'probe', '1');
                backing.removeItem(PREFIX + 'probe');
                persistent = true;
            }
        } catch (e) {
            backing = null;
        }
        if (!persistent)
            backing = null;

        function read(name) {
            var key = PREFIX + name;
            if (key in memory)
                return memory[key];
            if (!backing)
                return null;
            try {
                var value = backing.getItem(key);
                return typeof value === 'string' ? value : null;
            } catch (e) {
                return null;
            }
        }

        function write(name, value) {
            var key = PREFIX + name;
            memory[key] = value;
            if (!backing)
                return;
            try {
                if (value === null)
                    backing.removeItem(key);
                else
                    backing.setItem(key, value);
            } catch (e) {
                persistent = false;
            }
        }

        function readJson(name) {
            var text = read(name);
            if (text === null)
                return undefined;
            try {
                return JSON.parse(text);
            } catch (e) {
                return undefined;
            }
        }

        function devices() {
            var list = readJson('devices'), out = [], i;
            if (Object.prototype.toString.call(list) !== '[object Array]')
                return [];
            for (i = 0; i < list.length; i++)
                if (list[i] !== null && typeof list[i] === 'object' && Object.prototype.toString.call(list[i]) !== '[object Array]')
                    out.push(list[i]);
            return out;
        }

        function find(key) {
            var list = devices(), i;
            for (i = 0; i < list.length; i++)
                if (keyOf(list[i]) === key)
                    return list[i];
            return null;
        }

        function activeKey() {
            var key = read('active');
            return key === null || key === '' ? null : key;
        }

        function setActiveKey(key) {
            write('active', key === null || key === undefined ? null : String(key));
        }

        function save(record) {
            var key = keyOf(record), list = devices(), kept = [record], i;
            for (i = 0; i < list.length; i++)
                if (keyOf(list[i]) !== key)
                    kept.push(list[i]);
            write('devices', JSON.stringify(kept.slice(0, MAX_DEVICES)));
            setActiveKey(key);
        }

        function forget(key) {
            var list = devices(), kept = [], i;
            for (i = 0; i < list.length; i++)
                if (keyOf(list[i]) !== key)
                    kept.push(list[i]);
            write('devices', JSON.stringify(kept));
            if (activeKey() === key)
                setActiveKey(kept.length ? keyOf(kept[0]) : null);
        }

        function counterOf(deviceId) {
            var id = 'd:' + deviceId;
            if (!counters[id]) {
                var text = read('ctr:' + deviceId), stored = text === null ? NaN : Number(text), reserved = 0;
                // Rounded down, never up past a value that may have been used.
                if (text !== null && /[0-9]/.test(text) && isFinite(stored) && stored >= 0)
                    reserved = Math.floor(stored);
                counters[id] = { next: reserved + 1, reserved: reserved };
            }
            return counters[id];
        }

        function reserve(counter, deviceId) {
            if (counter.next > counter.reserved) {
                counter.reserved = counter.next + BLOCK - 1;
                write('ctr:' + deviceId, String(counter.reserved));
            }
        }

        function nextCounter(deviceId) {
            var counter = counterOf(deviceId);
            reserve(counter, deviceId);
            var value = counter.next;
            counter.next += 1;
            return value;
        }

        function floorCounter(deviceId, minimum) {
            var counter = counterOf(deviceId);
            if (typeof minimum === 'number' && isFinite(minimum) && minimum >= counter.next) {
                counter.next = Math.floor(minimum);
                reserve(counter, deviceId);
            }
        }

        function pref(name, value) {
            if (arguments.length > 1) {
                write('pref:' + name, JSON.stringify(value));
                return value;
            }
            return readJson('pref:' + name);
        }

        return {
            persistent: function () { return persistent; },
            devices: devices,
            find: find,
            keyOf: keyOf,
            save: save,
            forget: forget,
            active: function () { var key = activeKey(); return key === null ? null : find(key); },
            activeKey: activeKey,
            setActiveKey: setActiveKey,
            nextCounter: nextCounter,
            floorCounter: floorCounter,
            pref: pref
        };
    }

    KM.store = { PREFIX: PREFIX, create: create, keyOf: keyOf };
})(this);

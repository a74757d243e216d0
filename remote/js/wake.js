/* Keeping the phone's screen on while the panel is in use: the browser's screen wake lock
 * where there is one, else a tiny muted video fed from a canvas that changes once a second,
 * else nothing, and the panel says so. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};

    function create(env) {
        env = env || {};
        var nav = env.navigator || root.navigator || {};
        var doc = env.document || root.document;
        var changed = env.changed || function () {};

        var wanted = false;
        var asked = false;
        var mode = 'none';
        var sentinel = null;
        var video = null, canvas = null, stream = null, paintTimer = null, dark = true;

        function visible() {
            return !doc || doc.visibilityState === undefined || doc.visibilityState === 'visible';
        }

        /* Asks for the lock; calls done(true) once held, done(false) when there is none. */
        function requestLock(done) {
            if (!nav.wakeLock || typeof nav.wakeLock.request !== 'function') {
                done(false);
                return;
            }
            var pending;
            try {
                pending = nav.wakeLock.request('screen');
            } catch (e) {
                done(false);
                return;
            }
            if (!pending || typeof pending.then !== 'function') {
                done(false);
                return;
            }
            pending.then(function (lock) {
                if (!wanted) {
                    lock.release();
                    done(false);
                    return;
                }
                sentinel = lock;
                mode = 'wakelock';
                lock.addEventListener('release', function () {
                    if (sentinel !== lock) {
                        return;
                    }
                    sentinel = null;
                    if (wanted && visible()) {
                        requestLock(function (held) {
                            if (!held && mode === 'wakelock') {
                                mode = 'none';
                            }
                            changed();
                        });
                    } else if (mode === 'wakelock') {
                        mode = 'none';
                        changed();
                    }
                });
                done(true);
            }, function () {
                done(false);
            });
        }

        function paint() {
            var g = canvas.getContext('2d');
            g.fillStyle = dark ? '#000000' : '#010101';
            g.fillRect(0, 0, 2, 2);
            dark = !dark;
        }

        function stopVideo() {
            if (paintTimer !== null) {
                root.clearInterval(paintTimer);
                paintTimer = null;
            }
            if (stream && stream.getTracks) {
                var tracks = stream.getTracks();
                for (var i = 0; i < tracks.length; i++) {
                    tracks[i].stop();
                }
            }
            stream = null;
            if (video) {
                try {
                    video.pause();
                } catch (e) { /* nothing playing */ }
                video.srcObject = null;
                if (video.parentNode) {
                    video.parentNode.removeChild(video);
                }
            }
            video = null;
            canvas = null;
            if (mode === 'video') {
                mode = 'none';
            }
        }

        function startVideo() {
            if (!doc || typeof doc.createElement !== 'function') {
                return false;
            }
            var c = doc.createElement('canvas');
            if (typeof c.captureStream !== 'function' || !c.getContext) {
                return false;
            }
            try {
                c.width = 2;
                c.height = 2;
                canvas = c;
                paint();
                stream = c.captureStream(1);
                video = doc.createElement('video');
                video.muted = true;
                video.loop = true;
                video.setAttribute('muted', '');
                video.setAttribute('playsinline', '');
                video.setAttribute('aria-hidden', 'true');
                video.className = 'wake-video';
                video.srcObject = stream;
                doc.body.appendChild(video);
                var playing = video.play();
                if (playing && typeof playing.then === 'function') {
                    playing.then(null, function () {
                        stopVideo();
                        changed();
                    });
                }
                paintTimer = root.setInterval(paint, 1000);
                mode = 'video';
                return true;
            } catch (e) {
                stopVideo();
                return false;
            }
        }

        /* Tries the lock, then the video; done(mode) once known. */
        function hold(done) {
            requestLock(function (held) {
                if (!held && wanted && mode !== 'video') {
                    startVideo();
                }
                changed();
                if (done) {
                    done(mode);
                }
            });
        }

        var wake = {
            /* Switches it on; done(mode) with "wakelock", "video" or "none". */
            on: function (done) {
                wanted = true;
                asked = true;
                hold(done);
            },
            off: function () {
                wanted = false;
                var lock = sentinel;
                sentinel = null;
                if (lock) {
                    try {
                        lock.release();
                    } catch (e) { /* already gone */ }
                }
                stopVideo();
                mode = 'none';
                changed();
            },
            /* The page came back to the front: ask again unless something is held. */
            resume: function () {
                if (wanted && sentinel === null && mode !== 'video') {
                    hold(null);
                }
            },
            wanted: function () { return wanted; },
            asked: function () { return asked; },
            mode: function () { return mode; },
            held: function () { return mode !== 'none'; }
        };
        return wake;
    }

    KM.wake = { create: create };
})(typeof window !== 'undefined' ? window : this);

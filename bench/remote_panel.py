#!/usr/bin/env python3
"""The remote panel's answer times and redraw cost, in headless Chromium against the real
player. Run by hand:

    /usr/bin/python3 bench/remote_panel.py build/bin/kelmarra-player tests/data/shows/stage-app [SECONDS]

While fifteen operator sockets load the player (the scene of tests/remote/browser_load.py), the
panel's "+1" is pressed over and over: press-to-ack round trips beside the ping-to-pong round
trips of the same socket, as p50, p99 and their ratio, and the operators' rate and the Art-Net
ticks beside their goals. Then, on the same page with the link
closed, the model is filled with 100 log lines, 20 controls and a round of 8 options, and one
redraw after a "state" event (and after a "log" event) is timed; a burst of events must give at
most one redraw per animation frame.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "remote"))

from browser_load import loaded_session, percentile, show_figures  # noqa: E402
from browserkit import isolate  # noqa: E402

REDRAWS = r"""
var done = arguments[arguments.length - 1];
var model = KM.app.model, panel = KM.app.panel, i;
KM.app.link.disconnect();
var controls = [], log = [], options = [], scores = {};
for (i = 0; i < 20; i++) {
  controls.push(i % 2 ? { id: 'c' + i, kind: 'slider', label: 'Slider ' + i, min: 0, max: 10 }
                      : { id: 'c' + i, kind: 'button', label: 'Button ' + i });
}
for (i = 0; i < 8; i++) { options.push({ key: 'Team ' + i, label: 'Team ' + i }); scores['Team ' + i] = i; }
for (i = 0; i < 100; i++) {
  log.push({ ts: Date.now() - 1000 * (100 - i), level: i % 7 ? 'info' : 'warn', source: 'lan', text: 'line ' + i });
}
var tally = { total: 36 };
for (i = 0; i < 8; i++) { tally['Team ' + i] = i + 1; }
model.applyEvent({ v: 1, t: 'evt', evt: 'snapshot', ts: Date.now(),
  app: { id: 'quiz', name: 'Quiz', version: '1', phase: 'ready', page: 'vote', args: {}, visible: true, opacity: 1,
         pages: [{ name: 'intro', title: 'Welcome' }, { name: 'vote', title: 'Vote now' }],
         controls: controls, rounds: [] },
  state: { rev: 1, doc: { scores: scores } },
  show: { armed: 1, title: 'Opener', running: true, clock_ms: 0, cue_count: 2, kind: 'song', songs: [], played: [] },
  round: { round_id: 'r-1', kind: 'poll', phase: 'open', spec: { question: 'Who?', options: options }, tally: tally },
  vote: null, health: {}, log: log });
panel.render();

function timed(make, n) {
  var out = [], k, t;
  for (k = 0; k < n; k++) {
    model.applyEvent(make(k));
    t = performance.now();
    panel.render();
    void document.body.offsetHeight; // the layout belongs to the redraw
    out.push(performance.now() - t);
  }
  return out;
}
var rev = 1;
var afterState = timed(function (k) {
  rev += 1;
  var patch = { scores: {} };
  patch.scores['Team ' + (k % 8)] = k;
  return { v: 1, t: 'evt', evt: 'state', ts: Date.now(), rev: rev, patch: patch };
}, 300);
var afterLog = timed(function (k) {
  return { v: 1, t: 'evt', evt: 'log', ts: Date.now(), level: 'info', source: 'lan', text: 'more ' + k };
}, 300);

// A burst of events between two frames, once the redraws asked for above are done: how many
// redraws and frames follow.
var render = panel.render, renders = 0, frames = 0;
requestAnimationFrame(function () { requestAnimationFrame(function () {
  panel.render = function () { renders += 1; return render.apply(panel, arguments); };
  for (var k = 0; k < 500; k++) {
    rev += 1;
    model.applyEvent({ v: 1, t: 'evt', evt: 'state', ts: Date.now(), rev: rev, patch: { n: k } });
  }
  var start = performance.now();
  (function count() {
    frames += 1;
    if (performance.now() - start < 500) { requestAnimationFrame(count); return; }
    panel.render = render;
    done({ state: afterState, log: afterLog, burstRenders: renders, burstFrames: frames });
  })();
}); });
"""


def main():
    isolate("KM_BENCH_REMOTE_PANEL_INSIDE")
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    figures = loaded_session(sys.argv[1], sys.argv[2], seconds, presses=int(seconds * 8), gap_ms=80,
                             extra=lambda browser: {"redraws": browser.js_async(REDRAWS)})
    presses = [a["ms"] for a in figures["answers"] if a["ok"]]
    pings = figures["pings"]
    refused = [a for a in figures["answers"] if not a["ok"]]
    print("load: %d operator frames in %.0f s, %d taken by the bus; %d presses, %d refused"
          % (figures.get("sent", 0), seconds, figures.get("acked", 0), len(figures["answers"]), len(refused)))
    p50, p99 = percentile(presses, 0.5), percentile(presses, 0.99)
    q50, q99 = percentile(pings, 0.5), percentile(pings, 0.99)
    print("press-to-ack:  p50 %6.2f ms  p99 %6.2f ms  (%d samples)" % (p50, p99, len(presses)))
    print("ping-to-pong:  p50 %6.2f ms  p99 %6.2f ms  (%d samples)" % (q50, q99, len(pings)))
    print("ratio press/ping:  p50 %.2f  p99 %.2f" % (p50 / q50, p99 / q99))
    # The operators' rate and the Art-Net ticks under this load, which the test leaves to us.
    show_figures(figures)
    redraws = figures["redraws"]
    for name in ("state", "log"):
        values = redraws[name]
        print("redraw after a %-5s event: mean %.3f ms  p50 %.3f ms  p99 %.3f ms  (%d redraws)"
              % (name, sum(values) / len(values), percentile(values, 0.5), percentile(values, 0.99), len(values)))
    print("500 events in one task: %d redraw(s) over the next %d animation frames"
          % (redraws["burstRenders"], redraws["burstFrames"]))


if __name__ == "__main__":
    main()

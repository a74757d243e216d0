'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain } = require('./harness');

// A model on a clock the test moves.
function rig() {
  const clock = { now: 1700000000000 };
  const context = load(['proto.js', 'model.js']);
  const model = context.KM.model.create({ now: () => clock.now });
  return { clock, context, model };
}

function snapshot(fields) {
  return Object.assign({ v: 1, t: 'evt', evt: 'snapshot', ts: 1700000000000,
    app: { id: 'quiz', name: 'Quiz', phase: 'ready', pages: ['intro', 'vote'], page: 'intro', args: {}, visible: false },
    state: { doc: { scores: { red: 1 } }, rev: 6 } }, fields || {});
}

function warnings(model) {
  return plain(model.log()).filter((line) => line.level === 'warn' && line.source === 'me').map((line) => line.text);
}

test('state patches apply only in revision order', () => {
  const { model } = rig();
  model.applySnapshot(snapshot());
  const gap = model.applyEvent({ evt: 'state', ts: 1, rev: 8, patch: { a: 1 } });
  assert.equal(gap.resync, true);
  assert.equal(model.state.rev, 6);
  assert.equal(model.state.doc.a, undefined);
  const next = model.applyEvent({ evt: 'state', ts: 1, rev: 7, patch: { a: 1 } });
  assert.equal(next.resync, false);
  assert.equal(model.state.rev, 7);
  assert.equal(model.state.doc.a, 1);
  // Before any snapshot the revision is unknown, so any patch applies.
  const fresh = rig().model;
  assert.equal(fresh.applyEvent({ evt: 'state', rev: 40, patch: { b: 2 } }).resync, false);
  assert.equal(fresh.state.rev, 40);
});

test('merge patches', async (t) => {
  const cases = [
    { name: '$append keeps the last 500',
      doc: { played: Array.from({ length: 500 }, (_, i) => i) }, patch: { played: { $append: ['x'] } },
      check: (doc) => { assert.equal(doc.played.length, 500); assert.equal(doc.played[0], 1); assert.equal(doc.played[499], 'x'); } },
    { name: '$append onto something that is not an array starts one',
      doc: { played: 'no' }, patch: { played: { $append: [1, 2] } },
      check: (doc) => assert.deepEqual(doc.played, [1, 2]) },
    { name: 'null removes a member',
      doc: { a: 1, b: { c: 2, d: 3 } }, patch: { a: null, b: { c: null } },
      check: (doc) => assert.deepEqual(doc, { b: { d: 3 } }) },
    { name: 'an array replaces an array wholesale',
      doc: { list: [1, 2, 3] }, patch: { list: [9] },
      check: (doc) => assert.deepEqual(doc.list, [9]) },
    { name: 'objects merge member by member',
      doc: { team: { red: 1, blue: 2 } }, patch: { team: { blue: 5, green: 0 } },
      check: (doc) => assert.deepEqual(doc.team, { red: 1, blue: 5, green: 0 }) },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { model } = rig();
      model.applySnapshot(snapshot({ state: { doc: c.doc, rev: 1 } }));
      model.applyEvent({ evt: 'state', rev: 2, patch: c.patch });
      c.check(plain(model.state.doc));
    });
  }
});

test('members named __proto__ or constructor are plain data', async (t) => {
  const cases = [
    { name: 'patch __proto__', apply: (m) => m.applyEvent(JSON.parse('{"evt":"state","rev":2,"patch":{"__proto__":{"polluted":1}}}')) },
    { name: 'nested patch __proto__', apply: (m) => m.applyEvent(JSON.parse('{"evt":"state","rev":2,"patch":{"a":{"__proto__":{"polluted":1}}}}')) },
    { name: 'patch constructor.prototype', apply: (m) => m.applyEvent(JSON.parse('{"evt":"state","rev":2,"patch":{"constructor":{"prototype":{"polluted":1}}}}')) },
    { name: 'snapshot __proto__', apply: (m) => m.applySnapshot(JSON.parse('{"evt":"snapshot","state":{"doc":{"__proto__":{"polluted":1},"a":{"__proto__":{"polluted":1}}},"rev":3}}')) },
    { name: 'whole state __proto__', apply: (m) => m.applyEvent(JSON.parse('{"evt":"state","rev":2,"state":{"__proto__":{"polluted":1}}}')) },
    { name: '$append of __proto__ objects', apply: (m) => m.applyEvent(JSON.parse('{"evt":"state","rev":2,"patch":{"log":{"$append":[{"__proto__":{"polluted":1}}]}}}')) },
    { name: 'page args __proto__', apply: (m) => m.applyEvent(JSON.parse('{"evt":"page","page":"intro","args":{"__proto__":{"polluted":1}}}')) },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { context, model } = rig();
      model.applySnapshot(snapshot({ state: { doc: { a: {} }, rev: 1 } }));
      c.apply(model);
      assert.equal(require('vm').runInContext('({}).polluted', context), undefined);
      assert.equal(require('vm').runInContext('Object.prototype.hasOwnProperty("polluted")', context), false);
      const doc = model.state.doc;
      assert.equal(Object.getPrototypeOf(doc), require('vm').runInContext('Object.prototype', context));
      assert.equal(doc.polluted, undefined);
      assert.equal(doc.a && doc.a.polluted, undefined);
    });
  }
  await t.test('the member is kept as data and can be removed', () => {
    const { model } = rig();
    model.applySnapshot(snapshot({ state: { doc: {}, rev: 1 } }));
    model.applyEvent(JSON.parse('{"evt":"state","rev":2,"patch":{"__proto__":{"x":1},"constructor":5}}'));
    assert.equal(JSON.stringify(model.state.doc), '{"__proto__":{"x":1},"constructor":5}');
    model.applyEvent(JSON.parse('{"evt":"state","rev":3,"patch":{"__proto__":null,"constructor":null}}'));
    assert.equal(JSON.stringify(model.state.doc), '{}');
  });
});

test('an older page event changes nothing', () => {
  const { model } = rig();
  model.applySnapshot(snapshot());
  model.applyEvent({ evt: 'page', ts: 2000, page: 'vote', args: { q: 1 }, visible: true });
  const late = model.applyEvent({ evt: 'page', ts: 1999, page: 'intro', visible: false });
  assert.equal(late.changed, false);
  assert.equal(model.state.app.page, 'vote');
  assert.deepEqual(plain(model.state.app.args), { q: 1 });
  assert.equal(model.state.app.visible, true);
  model.applyEvent({ evt: 'page', ts: 2000, page: 'intro' });
  assert.equal(model.state.app.page, 'intro', 'the same stamp still applies');
  // A snapshot starts the order again.
  model.applySnapshot(snapshot());
  model.applyEvent({ evt: 'page', ts: 5, page: 'vote' });
  assert.equal(model.state.app.page, 'vote');
});

test('pending presses', async (t) => {
  await t.test('settle once acknowledged and confirmed', () => {
    const { model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c1', 'show the app', 'visible', true);
    assert.equal(model.isPending('visible'), true);
    model.applyEvent({ evt: 'ack', id: 'c1', ok: true, rev: 6 });
    assert.equal(model.isPending('visible', true), true, 'acknowledged while still hidden: stays pending');
    model.applyEvent({ evt: 'page', ts: 10, page: 'intro', visible: true });
    assert.equal(model.pendingCount(), 0);
    assert.deepEqual(warnings(model), []);
  });
  await t.test('an event press settles at its ack', () => {
    const { model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c2', 'show.start');
    model.applyEvent({ evt: 'ack', id: 'c2', ok: true });
    assert.equal(model.pendingCount(), 0);
  });
  await t.test('a page press with its arguments', () => {
    const { model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c3', 'page vote', 'page', { page: 'vote', args: { q: 2 } });
    model.applyEvent({ evt: 'ack', id: 'c3', ok: true });
    model.applyEvent({ evt: 'page', ts: 10, page: 'vote', args: { q: 2 } });
    assert.equal(model.pendingCount(), 0);
    assert.deepEqual(warnings(model), []);
  });
  await t.test('lose to another change', () => {
    const { model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c4', 'score.set red', 'score:red', 0);
    model.applyEvent({ evt: 'ack', id: 'c4', ok: true });
    model.applyEvent({ evt: 'state', rev: 7, patch: { scores: { red: 5 } } });
    assert.equal(model.pendingCount(), 0);
    assert.deepEqual(warnings(model), ['score.set red: the player is showing something else']);
  });
  await t.test('another change before the ack waits for the ack', () => {
    const { model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c5', 'page vote', 'page', { page: 'vote' });
    model.applyEvent({ evt: 'page', ts: 10, page: 'intro', args: { other: 1 } });
    assert.equal(model.pendingCount(), 1);
    model.applyEvent({ evt: 'ack', id: 'c5', ok: true });
    assert.deepEqual(warnings(model), ['page vote: the player is showing something else']);
  });
  await t.test('refused', () => {
    const { model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c6', 'page nowhere', 'page', { page: 'nowhere' });
    model.applyEvent({ evt: 'ack', id: 'c6', ok: false, err: 'err.no_page' });
    assert.equal(model.pendingCount(), 0);
    assert.deepEqual(warnings(model), ['page nowhere refused (err.no_page)']);
  });
  await t.test('expire after 3000 ms', () => {
    const { clock, model } = rig();
    model.applySnapshot(snapshot());
    model.pend('c7', 'show the app', 'visible', true);
    model.applyEvent({ evt: 'ack', id: 'c7', ok: true });
    model.applyEvent({ evt: 'state', rev: 7, patch: { other: 1 } });
    clock.now += 3000;
    model.expire(clock.now);
    assert.equal(model.pendingCount(), 1, 'exactly 3000 ms is not yet older');
    clock.now += 1;
    model.expire(clock.now);
    assert.equal(model.pendingCount(), 0);
    assert.deepEqual(warnings(model), ['show the app was not answered']);
  });
  await t.test('a press from the future is brought to now', () => {
    const { clock, model } = rig();
    model.pend('c8', 'show.stop');
    clock.now -= 60000; // the phone's clock was set back
    model.expire(clock.now);
    clock.now += 2999;
    model.expire(clock.now);
    assert.equal(model.pendingCount(), 1);
  });
  await t.test('given up by the link', () => {
    const { model } = rig();
    model.pend('c9', 'app.reload');
    model.giveUp('c9');
    model.pend('c10', 'show.cue 2');
    model.giveUp('c10', 'failed: disconnected');
    assert.deepEqual(warnings(model), ['app.reload was not answered', 'show.cue 2 failed: disconnected']);
  });
  await t.test('a new session_id drops them', () => {
    const { model } = rig();
    model.applySnapshot(snapshot({ state: { doc: { session_id: 's-1' }, rev: 3 } }));
    model.pend('c11', 'show the app', 'visible', true);
    model.pend('c12', 'show.start');
    model.applySnapshot(snapshot({ state: { doc: { session_id: 's-1' }, rev: 4 } }));
    assert.equal(model.pendingCount(), 2, 'the same session keeps them');
    model.applySnapshot(snapshot({ state: { doc: { session_id: 's-2' }, rev: 1 } }));
    assert.equal(model.pendingCount(), 0);
    assert.deepEqual(warnings(model), ['the player restarted, this is a new show session']);
  });
});

test('the clock note', async (t) => {
  const cases = [
    { age: 90000, note: 'the player clock is 2 minutes behind this phone' },
    { age: 59000, note: '' },
    { age: 60000, note: 'the player clock is 1 minute behind this phone' },
    { age: -150000, note: 'the player clock is 3 minutes ahead of this phone' },
  ];
  for (const c of cases) {
    await t.test(String(c.age), () => {
      const { clock, model } = rig();
      model.applyEvent({ evt: 'log', ts: clock.now - c.age, text: 'x' });
      assert.equal(model.clockNote(), c.note);
    });
  }
  await t.test('the smallest sample wins until it is a minute old', () => {
    const { clock, model } = rig();
    model.applyEvent({ evt: 'log', ts: clock.now - 90000 });
    model.applyEvent({ evt: 'log', ts: clock.now - 200000 });
    assert.equal(model.clockOffset(), 90000);
    clock.now += 60001;
    model.applyEvent({ evt: 'log', ts: clock.now - 200000 });
    assert.equal(model.clockOffset(), 200000);
  });
});

test('round, song and log events', () => {
  const { model } = rig();
  model.applySnapshot(snapshot());
  model.applyEvent({ evt: 'round', round_id: 'r-1', phase: 'open', kind: 'poll', spec: { question: 'Q' } });
  model.applyEvent({ evt: 'round', round_id: 'r-9', phase: 'closed' });
  assert.equal(model.state.round.phase, 'open', 'a close for another round is ignored');
  model.applyEvent({ evt: 'round', round_id: 'r-1', phase: 'tally', tally: { a: 3 } });
  assert.deepEqual(plain(model.state.round), { round_id: 'r-1', kind: 'poll', phase: 'tally', spec: { question: 'Q' }, tally: { a: 3 } });
  model.applyEvent({ evt: 'round', round_id: 'r-1', phase: 'closed', tally: { a: 3 } });
  model.applyEvent({ evt: 'round', round_id: 'r-1', phase: 'tally', tally: { a: 4 } });
  assert.equal(model.state.round.phase, 'closed', 'the final count after the close keeps the round closed');
  assert.deepEqual(plain(model.state.round.tally), { a: 4 });
  model.applyEvent({ evt: 'song', phase: 'started', song_id: 's1', title: 'Opener', artist: 'A' });
  assert.equal(model.state.show.title, 'Opener');
  assert.equal(model.state.show.running, true);
  model.applyEvent({ evt: 'song', phase: 'ended', song_id: 's1', title: 'Other' });
  assert.equal(model.state.show.title, 'Opener');
  assert.equal(model.state.show.running, false);
  for (let i = 0; i < 250; i++)
    model.applyEvent({ evt: 'log', ts: 5, text: 'line ' + i });
  assert.equal(model.log().length, 200);
  assert.equal(model.log()[199].text, 'line 249');
  model.applyEvent({ evt: 'state', rev: 7, patch: { vote: { code: 'AB12' } } });
  assert.deepEqual(plain(model.state.vote), { code: 'AB12' });
  model.applyEvent({ evt: 'state', rev: 8, patch: { vote: null } });
  assert.equal(model.state.vote, null);
});

test('a round stays closed whatever order its close and its last counts come in', () => {
  const opened = { evt: 'round', round_id: 'r-2', phase: 'open', kind: 'poll', spec: {} };
  const cases = [
    // [what the phone saw first, the events after it, phase, tally]
    [null, [opened, { evt: 'round', round_id: 'r-2', phase: 'tally', tally: { a: 3 } },
      { evt: 'round', round_id: 'r-2', phase: 'closed', tally: { a: 3 } },
      { evt: 'round', round_id: 'r-2', phase: 'tally', tally: { a: 4 } }], 'closed', { a: 4 }],
    [null, [opened, { evt: 'round', round_id: 'r-2', phase: 'closed', tally: { a: 3 } },
      { evt: 'round', round_id: 'r-2', phase: 'closed', tally: { a: 3 } }], 'closed', { a: 3 }],
    [null, [opened, { evt: 'round', round_id: 'r-1', phase: 'tally', tally: { b: 9 } }], 'open', {}],
    [null, [{ evt: 'round', round_id: 'r-1', phase: 'tally', tally: { b: 9 } }], null, null],
    [{ kind: 'poll', phase: 'open', spec: {}, tally: { a: 1 } },
      [{ evt: 'round', round_id: 'r-2', phase: 'closed', tally: { a: 1 } },
        { evt: 'round', round_id: 'r-2', phase: 'tally', tally: { a: 2 } }], 'closed', { a: 2 }],
  ];
  for (const [round, events, phase, tally] of cases) {
    const { model } = rig();
    model.applySnapshot(snapshot(round ? { round } : {}));
    for (const event of events)
      model.applyEvent(event);
    const label = JSON.stringify(events.map((e) => e.round_id + ' ' + e.phase));
    if (phase === null) {
      assert.equal(model.state.round, null, label);
    } else {
      assert.equal(model.state.round.phase, phase, label);
      assert.deepEqual(plain(model.state.round.tally), tally, label);
    }
  }
});

test('the panel shapes', () => {
  const { model } = rig();
  model.applySnapshot(snapshot({
    app: { page: 'vote', pages: ['intro', { name: 'vote', title: 'Vote', args: { q: {} } }, { title: 'nameless' }],
      controls: [{ id: 'fog', kind: 'slider', min: 0, max: 10 }, { id: 'strobe', page: 'intro' }, { id: 'clap', page: 'vote', default: 0 }] },
    state: { doc: { scores: { zed: 1, alpha: 3 } }, rev: 1 } }));
  assert.deepEqual(plain(model.pages()).map((p) => [p.name, p.title]), [['intro', 'intro'], ['vote', 'Vote']]);
  assert.deepEqual(plain(model.controls()), [
    { id: 'fog', label: 'fog', kind: 'slider', min: 0, max: 10, value: 1 },
    { id: 'clap', label: 'clap', kind: 'button', min: 0, max: 1, value: 0 }]);
  assert.deepEqual(plain(model.scores()), [{ team: 'alpha', value: 3 }, { team: 'zed', value: 1 }]);
  model.setRole('Band');
  assert.equal(model.mayCommand(), true);
  model.setRole('band');
  assert.equal(model.mayCommand(), false);
});

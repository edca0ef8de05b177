// The update screen: progress polling on the page clock and the update's outcomes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { deferred, hang, reject, seq, status, useHarness } from './harness.js';

const open = useHarness(before, after);

const UPDATE_FAILED = "La mise à jour n'a pas pu être téléchargée. Nouvel essai automatique.";

async function updateScreen(table) {
  const s = await open({
    clock: true,
    table: {
      shell_boot: status({ session: 'ok', latest: '0.5.0' }), shell_open: hang, app_update: hang, app_update_progress: hang, ...table,
    },
  });
  await s.shows({ screen: 'update', text: 'Installation de la version 0.5.0…', indeterminate: true, pct: '' });
  return s;
}

test('progress is asked every 300 ms from 300 ms on, even while a call is under way', async () => {
  const s = await updateScreen();
  assert.equal(await s.count('app_update'), 1);
  await s.tick(299);
  assert.equal(await s.count('app_update_progress'), 0);
  await s.tick(1);
  assert.equal(await s.count('app_update_progress'), 1);
  await s.tick(900);
  assert.equal(await s.count('app_update_progress'), 4);
  assert.equal(await s.count('app_update'), 1);
});

const PROGRESS = [
  // [progress, line, bar width, indeterminate]
  [{ received: 512, total: 2048, installing: false }, '25 %', '25%', false],
  [{ received: 5, total: 8, installing: false }, '63 %', '63%', false],
  [{ received: 29, total: 200, installing: false }, '15 %', '15%', false], // 14.5 exactly, halves up
  [{ received: 0, total: 100, installing: false }, '0 %', '0%', false],
  [{ received: 3000, total: 2048, installing: false }, '100 %', '100%', false],
  [{ received: 4096, total: null, installing: false }, '', '', true],
  [{ received: 10, total: 0, installing: false }, '', '', true],
  [{ received: 1, total: 4, installing: true }, 'Tivenza va redémarrer…', '25%', false],
  [{ received: 4096, total: null, installing: true }, 'Tivenza va redémarrer…', '', true],
];

for (const [progress, pct, width, indeterminate] of PROGRESS) {
  test(`progress ${JSON.stringify(progress)} → ${JSON.stringify(pct)}`, async () => {
    const s = await updateScreen({ app_update_progress: progress });
    await s.tick(300);
    await s.shows({ pct, width, indeterminate });
  });
}

test('a refused progress call is skipped', async () => {
  const s = await updateScreen({ app_update_progress: seq(reject('Verrou'), { received: 1, total: 4, installing: false }) });
  await s.tick(300);
  assert.equal(await s.count('app_update_progress'), 1);
  await s.shows({ pct: '', indeterminate: true });
  await s.tick(300);
  await s.shows({ pct: '25 %', indeterminate: false });
});

test('no update after all: polling stops and the status is asked again without the splash', async () => {
  const done = deferred();
  const again = deferred();
  const s = await updateScreen({ app_update: done.answer, app_update_progress: { received: 1, total: 2, installing: false } });
  s.table.shell_boot = again.answer;
  await s.tick(600);
  done.resolve(false);
  await s.until(async () => (await s.count('shell_boot')) === 2, 'the status is asked again');
  assert.equal((await s.snapshot()).screen, 'update');
  const polls = await s.count('app_update_progress');
  await s.tick(900);
  assert.equal(await s.count('app_update_progress'), polls);
  again.resolve(status({ session: 'ok' }));
  await s.shows({ screen: 'splash', line: 'Ouverture…' });
});

test('a version that is not offered after all is passed over for the page\'s life, a later one is not', async () => {
  const done = deferred();
  const s = await updateScreen({ app_update: done.answer, shell_boot: status({ session: 'pending', latest: '0.5.0' }) });
  done.resolve(false);
  await s.shows({ screen: 'wait', title: 'Compte en cours de validation' });
  // Each retry brings the same newer version: the waiting screen again, no second update.
  for (let cycle = 0; cycle < 3; cycle++) {
    await s.tick(60500);
    await s.until(async () => (await s.count('shell_boot')) === 3 + cycle, 'the status is asked again');
    await s.shows({ screen: 'wait', countdown: 'Nouvel essai dans 60 s' });
  }
  assert.equal(await s.count('app_update'), 1);
  s.table.app_update = hang;
  s.table.shell_boot = status({ session: 'pending', latest: '0.5.1' });
  await s.tick(60500);
  await s.shows({ screen: 'update', text: 'Installation de la version 0.5.1…' });
  assert.equal(await s.count('app_update'), 2);
});

test('a failed update shows the server screen with its own text and a 30 s countdown', async () => {
  const s = await updateScreen({ app_update: reject('Mise à jour impossible : signature invalide') });
  await s.shows({ screen: 'wait', title: 'Serveur momentanément indisponible', text: UPDATE_FAILED, countdown: 'Nouvel essai dans 30 s' });
  await s.tick(900);
  assert.equal(await s.count('app_update_progress'), 0);
});

test('a true result changes nothing on screen and stops the polling', async () => {
  const s = await updateScreen({ app_update: true, app_update_progress: { received: 1, total: 2, installing: true } });
  await s.tick(900);
  await s.shows({ screen: 'update', pct: '' });
  assert.equal(await s.count('app_update_progress'), 0);
  assert.equal(await s.count('shell_boot'), 1);
});

test('a refused update shows the installer\'s reason, retries only when asked, then with retry', async () => {
  const reason = 'Une autre installation de Tivenza est en cours. Attendez qu\'elle se termine, puis réessayez.';
  const s = await updateScreen({ app_update: reject('Mise à jour refusée : ' + reason) });
  await s.shows({ screen: 'wait', title: 'La mise à jour n\'a pas pu être installée', text: reason, countdown: '' });
  await s.tick(120000);
  assert.equal(await s.count('shell_boot'), 1);
  s.table.app_update = hang;
  await s.click('Réessayer');
  await s.shows({ screen: 'update', text: 'Installation de la version 0.5.0…' });
  assert.deepEqual(await s.calls('app_update'), [{}, { retry: true }]);
});

// The waiting screen: texts per kind, countdown and retry on the page clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { deferred, hang, home, reject, status, unreachable, useHarness } from './harness.js';

const open = useHarness(before, after);

const SERVER = 'Serveur momentanément indisponible';
const KINDS = [
  // [kind, shell_boot answer, title, text, seconds, icon, extra lines]
  ['network', unreachable('network'), 'Pas de connexion internet',
    "Vérifiez votre connexion (wifi ou câble). Tivenza se reconnecte dès qu'elle revient.", 15, 'network', {}],
  ['server', unreachable('server'), SERVER,
    'Le service ne répond pas pour le moment. Nouvel essai automatique.', 30, 'server', {}],
  ['maintenance', status({ maintenance: { on: true } }), 'Maintenance en cours',
    "Tivenza est en cours d'amélioration. Il revient très vite.", 30, 'maintenance', { admin: true }],
  ['expired', status({ session: 'expired' }), 'Abonnement expiré',
    "Votre accès à Tivenza est arrivé à son terme. Dès qu'il sera renouvelé, Tivenza s'ouvrira tout seul.", 60, 'expired',
    { account: true }],
  ['pending', status({ session: 'pending' }), 'Compte en cours de validation',
    "Votre compte sera actif très bientôt. Tivenza s'ouvrira tout seul dès qu'il sera prêt.", 60, 'pending', { account: true }],
  ['unknown kind', unreachable('dns'), SERVER, '', 30, 'server', {}],
];

const counting = (n) => `Nouvel essai dans ${n} s`;

for (const [kind, boot, title, text, seconds, icon, extra] of KINDS) {
  test(`wait ${kind}: counts down from ${seconds}, then asks again 500 ms after the last second`, async () => {
    const s = await open({ clock: true, table: { shell_boot: boot } });
    await s.shows({
      screen: 'wait', title, text, icon: '#i-' + icon, countdown: counting(seconds), ring: false,
      admin: false, account: false, msg: null, ...extra,
    });
    await s.tick(1000);
    await s.shows({ countdown: counting(seconds - 1) });
    await s.tick((seconds - 2) * 1000);
    await s.shows({ countdown: counting(1), ring: false });
    await s.tick(1000);
    await s.shows({ countdown: '', ring: true });
    await s.tick(499);
    assert.equal(await s.count('shell_boot'), 1);
    await s.tick(1);
    assert.equal(await s.count('shell_boot'), 2);
    // The same answer again: the same screen with a new countdown.
    await s.shows({ screen: 'wait', title, countdown: counting(seconds), ring: false });
  });
}

test('"Réessayer" at 12 s left: the ring at once, the status 500 ms later, no more countdown', async () => {
  const s = await open({ clock: true, table: { shell_boot: unreachable('network') } });
  await s.shows({ countdown: counting(15) });
  await s.tick(3000);
  await s.shows({ countdown: counting(12) });
  s.table.shell_boot = hang;
  await s.click('Réessayer');
  await s.click('Réessayer');
  await s.shows({ countdown: '', ring: true });
  await s.tick(499);
  assert.equal(await s.count('shell_boot'), 1);
  await s.tick(1);
  assert.equal(await s.count('shell_boot'), 2);
  await s.tick(30000);
  await s.shows({ screen: 'wait', countdown: '', ring: true });
  assert.equal(await s.count('shell_boot'), 2);
});

test('nothing in the row moves as the count goes down and the ring takes its place', async () => {
  const s = await open({ clock: true, table: { shell_boot: unreachable('network') } });
  const row = async () => Promise.all(['.retry', '.cd'].map(async (sel) => {
    const box = await s.page.locator('#stage ' + sel).boundingBox();
    return [box.x, box.width];
  }));
  await s.shows({ countdown: counting(15) });
  const first = await row();
  s.table.shell_boot = hang;
  for (const [ms, expect] of [[5000, { countdown: counting(10) }], [1000, { countdown: counting(9) }], [9000, { ring: true }]]) {
    await s.tick(ms);
    await s.shows(expect);
    assert.deepEqual(await row(), first, JSON.stringify(expect));
  }
});

test('the retry leads to whatever the status says next', async () => {
  const s = await open({ clock: true, table: { shell_boot: unreachable('server'), shell_open: hang } });
  await s.shows({ screen: 'wait' });
  s.table.shell_boot = status({ session: 'ok' });
  await s.tick(30500);
  await s.shows({ screen: 'splash', line: 'Ouverture…' });
});

test('the administrator link stops the countdown and opens the administrator sign-in', async () => {
  const s = await open({ clock: true, table: { shell_boot: status({ signup: 'open', maintenance: { on: true } }) } });
  await s.shows({ screen: 'wait', admin: true });
  await s.tick(10000);
  await s.click('Connexion administrateur');
  await s.shows({ screen: 'login', notice: 'Maintenance en cours : seuls les comptes administrateur peuvent entrer.',
    error: false, signup: false });
  await s.tick(60000);
  assert.equal(await s.count('shell_boot'), 1);
});

test('leaving during the retry pause cancels the retry', async () => {
  const s = await open({ clock: true, table: { shell_boot: status({ maintenance: { on: true } }) } });
  await s.shows({ screen: 'wait' });
  await s.click('Réessayer');
  await s.click('Connexion administrateur');
  await s.tick(1000);
  assert.equal(await s.count('shell_boot'), 1);
  await s.shows({ screen: 'login' });
});

test('an answer to a retry that comes after the user left does not replace the screen', async () => {
  const late = deferred();
  const s = await open({ clock: true, table: { shell_boot: status({ maintenance: { on: true } }) } });
  await s.shows({ screen: 'wait' });
  s.table.shell_boot = late.answer;
  await s.click('Réessayer');
  await s.tick(500);
  assert.equal(await s.count('shell_boot'), 2);
  await s.click('Connexion administrateur');
  late.resolve({ ...unreachable('network'), version: '0.4.7' });
  await s.shows({ version: 'Version 0.4.7' });
  await s.shows({ screen: 'login', title: 'Connexion' });
});

test('the message box keeps line breaks, and stays hidden when empty', async (t) => {
  await t.test('two lines', async () => {
    const s = await open({ table: { shell_boot: status({ maintenance: { on: true, message: 'Retour vers 18 h.\nMerci !' } }) } });
    await s.shows({ msg: 'Retour vers 18 h.\nMerci !' });
    assert.equal(await s.page.locator('.msg').innerText(), 'Retour vers 18 h.\nMerci !');
  });
  await t.test('empty', async () => {
    const s = await open({ table: { shell_boot: status({ session: 'pending', message: '' }) } });
    await s.shows({ screen: 'wait', msg: null });
  });
});

test('expired and pending: the support page and another account', async () => {
  const s = await open({ clock: true, table: { shell_boot: status({ session: 'expired' }), shell_page: hang } });
  await s.shows({ screen: 'wait', account: true });
  await s.click('Contacter le support');
  await s.shows({ screen: 'splash' });
  assert.deepEqual(await s.calls('shell_page'), [{ page: 'help' }]);

  const t = await open({ table: { shell_boot: status({ session: 'pending' }), shell_home: home } });
  await t.shows({ screen: 'wait', account: true });
  t.table.shell_boot = status({});
  await t.click('Se connecter avec un autre compte');
  await t.page.waitForURL(/\/index\.html\?r=logout$/);
  await t.shows({ screen: 'login', notice: 'Vous êtes déconnecté.' });
});

test('a refused shell_home leaves the waiting screen counting', async () => {
  const s = await open({ clock: true, table: { shell_boot: status({ session: 'pending' }), shell_home: reject('Fenêtre introuvable') } });
  await s.shows({ screen: 'wait', countdown: counting(60) });
  await s.click('Se connecter avec un autre compte');
  assert.deepEqual(await s.calls('shell_home'), [{ reason: 'logout' }]);
  await s.tick(1000);
  await s.shows({ screen: 'wait', countdown: counting(59) });
});

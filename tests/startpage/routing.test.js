// Where the start page goes from its "r" key and from the status answer.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hang, reject, seq, status, unreachable, useHarness } from './harness.js';

const open = useHarness(before, after);

const LOGOUT = 'Vous êtes déconnecté.';
const SESSION = 'Votre session a expiré : reconnectez-vous.';
const REVOKED = 'Cet appareil a été déconnecté de votre compte.';
const SUSPENDED = 'Votre compte a été suspendu. Contactez le support.';
const SERVER_TEXT = 'Le service ne répond pas pour le moment. Nouvel essai automatique.';

// shell_open never answers, so "enter" stays visible as its splash.
const ENTER = { screen: 'splash', line: 'Ouverture…' };
const login = (notice = null, error = false) => ({ screen: 'login', notice, error });
const maintenance = (msg = null) => ({ screen: 'wait', title: 'Maintenance en cours', msg, admin: true });

const ROUTES = [
  // [case, query, shell_boot answer, expected screen]
  ['no r, signed in: the site opens', '', status({ session: 'ok' }), ENTER],
  ['r maintenance checks the status like no r', '?r=maintenance', status({ session: 'ok' }), ENTER],
  ['r pending checks the status', '?r=pending', status({ session: 'pending' }), { screen: 'wait', title: 'Compte en cours de validation' }],
  ['r logout beats a signed-in status', '?r=logout', status({ session: 'ok' }), login(LOGOUT)],
  ['r Logout is no reason key', '?r=Logout', status({ session: 'ok' }), ENTER],
  ['only the first r counts', '?r=bogus&r=logout', status({ session: 'ok' }), ENTER],
  ['r session', '?r=session', status({}), login(SESSION)],
  ['r revoked', '?r=revoked', status({}), login(REVOKED)],
  ['r suspended is in the error style', '?r=suspended', status({ session: 'suspended' }), login(SUSPENDED, true)],
  ['r logout keeps the sign-up line and the stored name', '?r=logout', status({ signup: 'open' }, { username: 'marie' }),
    { ...login(LOGOUT), signup: true, user: 'marie', focus: 'pass' }],
  ['r logout ignores a newer version', '?r=logout', status({ session: 'ok', latest: '9.0.0' }), login(LOGOUT)],
  ['r logout ignores the session state', '?r=logout', status({ session: 'expired' }), login(LOGOUT)],
  ['r logout shows a maintenance even to an admin', '?r=logout',
    status({ session: 'ok', admin: true, maintenance: { on: true, message: 'Retour à 18 h' } }), maintenance('Retour à 18 h')],
  ['r logout, unreachable', '?r=logout', unreachable('network'), { screen: 'wait', title: 'Pas de connexion internet' }],
  ['r logout, rejected status: the default text', '?r=logout', reject('Pont rompu'),
    { screen: 'wait', title: 'Serveur momentanément indisponible', text: SERVER_TEXT }],
  ['unreachable comes first', '', unreachable('server'), { screen: 'wait', title: 'Serveur momentanément indisponible', text: SERVER_TEXT }],
  ['a newer version comes before a maintenance', '',
    status({ session: 'ok', latest: '0.5.0', maintenance: { on: true } }), { screen: 'update', text: 'Installation de la version 0.5.0…' }],
  ['latest equal to the running version', '', status({ session: 'ok', latest: '0.4.6' }), ENTER],
  ['maintenance, signed in without admin', '',
    status({ session: 'ok', maintenance: { on: true, message: 'Retour vers 18 h' } }), maintenance('Retour vers 18 h')],
  ['maintenance, signed-in admin passes', '', status({ session: 'ok', admin: true, maintenance: { on: true } }), ENTER],
  ['maintenance, admin flag without a session', '', status({ session: 'expired', admin: true, maintenance: { on: true } }), maintenance()],
  ['maintenance object that is off', '', status({ session: 'ok', maintenance: { on: false, message: 'x' } }), ENTER],
  ['signed in, password to change', '', status({ session: 'ok', must_change: true }), { screen: 'pw', focus: 'a' }],
  ['must_change alone does not sign in', '', status({ must_change: true }), login()],
  ['expired with its message', '', status({ session: 'expired', message: 'Renouvelez sur le site.' }),
    { screen: 'wait', title: 'Abonnement expiré', msg: 'Renouvelez sur le site.', account: true }],
  ['pending', '', status({ session: 'pending' }), { screen: 'wait', title: 'Compte en cours de validation', msg: null, account: true }],
  ['suspended', '', status({ session: 'suspended' }), login(SUSPENDED, true)],
  ['ended expired', '', status({ session: 'none', ended: 'expired' }), login(SESSION)],
  ['ended expired wins over revoked', '', status({ session: 'revoked', ended: 'expired' }), login(SESSION)],
  ['revoked', '', status({ session: 'revoked' }), login(REVOKED)],
  ['suspended wins over ended expired', '', status({ session: 'suspended', ended: 'expired' }), login(SUSPENDED, true)],
  ['unknown session with a stored name', '', status({ session: 'weird' }, { username: 'marie' }),
    { ...login(), user: 'marie', focus: 'pass' }],
  ['no session, no name', '', status({}), { ...login(), user: '', focus: 'user' }],
  ['rejected status: its text', '', reject('Pont rompu'), { screen: 'wait', title: 'Serveur momentanément indisponible', text: 'Pont rompu' }],
  ['rejected status with an empty text', '', reject(''), { screen: 'wait', text: SERVER_TEXT }],
];

for (const [name, query, boot, expect] of ROUTES) {
  test(`route: ${name}`, async () => {
    const s = await open({ query, table: { shell_boot: boot, shell_open: hang, app_update: hang, app_update_progress: hang } });
    await s.shows(expect);
    assert.equal(await s.count('shell_boot'), 1);
  });
}

const NEWER = [
  // [running version, latest, update screen?]
  ['0.4.6', '0.4.10', true],
  ['0.4.6', '0.5', true],
  ['0.4.6', '1.0.0-beta', true],
  ['0.9.9', '0.10.0', true],
  ['', '0.0.1', true],
  ['0.4.6', '0.4.6', false],
  ['0.4.6', '0.4.5', false],
  ['0.4.6', '0.4.6.1', false],
  ['0.4.6', '0.4.7-rc1', false],
  ['0.4.6', '', false],
];

for (const [version, latest, update] of NEWER) {
  test(`newer: latest ${latest || '(empty)'} over ${version || '(empty)'} → ${update ? 'update' : 'no update'}`, async () => {
    const s = await open({ table: { shell_boot: status({ session: 'ok', latest }, { version }), shell_open: hang, app_update: hang } });
    await s.shows(update ? { screen: 'update' } : ENTER);
  });
}

test('the sign-up line follows the status member "signup"', async (t) => {
  for (const [signup, shown] of [['open', true], ['invite', true], [undefined, false], ['', false], ['closed', false]]) {
    await t.test(`signup ${JSON.stringify(signup)}`, async () => {
      const s = await open({ table: { shell_boot: status({ signup }) } });
      await s.shows({ screen: 'login', signup: shown });
    });
  }
});

test('the version label is empty until a status answer, then shows its version', async () => {
  let answer;
  const s = await open({ table: { shell_boot: () => new Promise((r) => (answer = r)) } });
  await s.shows({ screen: 'splash', version: '' });
  answer(status({}, { version: '0.7.1' }));
  await s.shows({ screen: 'login', version: 'Version 0.7.1' });
});

test('a rejected status leaves the version label as it was', async () => {
  const s = await open({ clock: true, table: { shell_boot: seq(unreachable('network'), reject('Pont rompu')) } });
  await s.shows({ screen: 'wait', version: 'Version 0.4.6' });
  await s.click('Réessayer');
  await s.tick(500);
  await s.shows({ screen: 'wait', text: 'Pont rompu', version: 'Version 0.4.6' });
});

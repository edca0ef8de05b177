// The sign-in and new-password screens, and the ways out of them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { deferred, hang, home, reject, seq, status, useHarness } from './harness.js';

const open = useHarness(before, after);

const ADMIN_ONLY = 'Maintenance en cours : seuls les comptes administrateur peuvent entrer.';
const SESSION = 'Votre session a expiré : reconnectez-vous.';
const OK = { ok: true, error: null, must_change: false, unreachable: null };
const failed = (error) => ({ ok: false, error, must_change: false, unreachable: null });

async function signIn(s, user, pass) {
  await s.page.fill('input[name=user]', user);
  await s.page.fill('input[name=pass]', pass);
  await s.page.press('input[name=pass]', 'Enter');
}

async function loginScreen(table = {}) {
  const s = await open({ table: { shell_boot: status({}), shell_open: hang, ...table } });
  await s.shows({ screen: 'login' });
  return s;
}

test('the name is sent trimmed, the password as typed, with the button busy meanwhile', async () => {
  const reply = deferred();
  const s = await loginScreen({ shell_login: reply.answer });
  await signIn(s, '  alice@example.org\t', '  mot de passe ');
  await s.shows({ busy: true });
  assert.deepEqual(await s.calls('shell_login'), [{ username: 'alice@example.org', password: '  mot de passe ' }]);
  reply.resolve(failed('Identifiants incorrects.'));
  await s.shows({ busy: false, notice: 'Identifiants incorrects.', error: true, pass: '', focus: 'pass', user: '  alice@example.org\t' });
});

test('an empty name or password stops at a notice', async (t) => {
  for (const [user, pass] of [['', 'secret'], [' \t ', 'secret'], ['bob', '']]) {
    await t.test(JSON.stringify([user, pass]), async () => {
      const s = await loginScreen({ shell_login: OK });
      await signIn(s, user, pass);
      await s.shows({ notice: 'Saisissez votre identifiant et votre mot de passe.', error: true });
      assert.equal(await s.count('shell_login'), 0);
    });
  }
});

test('a password of spaces is a password', async () => {
  const s = await loginScreen({ shell_login: OK });
  await signIn(s, 'bob', '   ');
  await s.shows({ line: 'Ouverture…' });
  assert.deepEqual(await s.calls('shell_login'), [{ username: 'bob', password: '   ' }]);
});

test('a failed sign-in shows its text, or the default one', async (t) => {
  const cases = [
    [failed('Compte inconnu.'), 'Compte inconnu.'],
    [failed(null), 'Connexion impossible.'],
    [failed(''), 'Connexion impossible.'],
    [reject('Argument manquant'), 'Argument manquant'],
    [reject(''), 'Connexion impossible.'],
  ];
  for (const [reply, text] of cases) {
    await t.test(text, async () => {
      const s = await loginScreen({ shell_login: reply });
      await signIn(s, 'bob', 'secret');
      await s.shows({ screen: 'login', notice: text, error: true, pass: '', focus: 'pass' });
    });
  }
});

test('an unreachable server during sign-in shows its waiting screen', async () => {
  const s = await loginScreen({ shell_login: { ...failed(null), unreachable: { kind: 'network' } } });
  await signIn(s, 'bob', 'secret');
  await s.shows({ screen: 'wait', title: 'Pas de connexion internet' });
});

test('a maintenance error in any case goes back to the status, without the splash', async () => {
  const second = deferred();
  const s = await loginScreen({ shell_login: failed('Le service est en MAINTENANCE.') });
  s.table.shell_boot = second.answer;
  await signIn(s, 'bob', 'secret');
  await s.shows({ screen: 'login', pass: '' });
  assert.equal(await s.count('shell_boot'), 2);
  second.resolve(status({ maintenance: { on: true, message: 'Retour à 18 h' } }));
  await s.shows({ screen: 'wait', title: 'Maintenance en cours', msg: 'Retour à 18 h' });
});

test('on the administrator sign-in a maintenance error stays a notice, and a success ends it', async () => {
  const s = await open({
    clock: true,
    table: {
      shell_boot: status({ signup: 'open', maintenance: { on: true } }),
      shell_login: seq(failed('Maintenance : accès réservé'), OK),
      shell_open: reject('Aucune session'),
    },
  });
  await s.shows({ screen: 'wait', admin: true });
  await s.click('Connexion administrateur');
  await s.shows({ screen: 'login', notice: ADMIN_ONLY, error: false, signup: false, focus: 'user' });
  await signIn(s, 'root', 'secret');
  await s.shows({ notice: 'Maintenance : accès réservé', error: true });
  assert.equal(await s.count('shell_boot'), 1);
  // Signed in: the administrator flag is cleared, so the sign-up line is back.
  await signIn(s, 'root', 'secret');
  await s.shows({ screen: 'login', notice: SESSION, error: false, signup: true });
});

test('a retry after the administrator sign-in found no network brings the administrator sign-in back', async () => {
  const s = await open({
    clock: true,
    table: { shell_boot: status({ signup: 'open', maintenance: { on: true } }), shell_login: { ...failed(null), unreachable: { kind: 'network' } } },
  });
  await s.shows({ screen: 'wait', admin: true });
  await s.click('Connexion administrateur');
  await s.shows({ screen: 'login', notice: ADMIN_ONLY });
  await signIn(s, 'root', 'secret');
  await s.shows({ screen: 'wait', title: 'Pas de connexion internet' });
  await s.click('Réessayer');
  await s.tick(500);
  await s.shows({ screen: 'login', notice: ADMIN_ONLY, error: false, signup: false, user: '', focus: 'user' });
  assert.equal(await s.count('shell_boot'), 2);
});

test('a signed-in account enters the site', async () => {
  const s = await loginScreen({ shell_login: OK });
  s.table.shell_open = { url: s.page.url().replace(/index\.html.*/, 'open.php'), user_id: 7, sid: 'ab' };
  await signIn(s, 'bob', 'secret');
  await s.page.waitForURL(/\/open\.php$/);
});

test('a refused shell_open leads to the sign-in with the session text', async () => {
  const s = await loginScreen({ shell_login: OK, shell_open: reject('Aucune session') });
  await signIn(s, 'bob', 'secret');
  await s.shows({ screen: 'login', notice: SESSION, error: false, user: '', focus: 'user' });
});

test('the page links open the site pages, and a refusal shows the server screen', async () => {
  const s = await loginScreen({ shell_boot: status({ signup: 'open' }), shell_page: hang });
  await s.click('Créer un compte');
  await s.shows({ screen: 'splash', line: '' });
  assert.deepEqual(await s.calls('shell_page'), [{ page: 'signup' }]);

  const t = await loginScreen({ shell_page: reject('Fenêtre introuvable') });
  await t.click('Mot de passe oublié ?');
  await t.shows({ screen: 'wait', title: 'Serveur momentanément indisponible',
    text: 'Le service ne répond pas pour le moment. Nouvel essai automatique.' });
  assert.deepEqual(await t.calls('shell_page'), [{ page: 'help' }]);
});

// Signs in with must_change, which leads to the new-password screen.
async function passwordScreen(table = {}) {
  const s = await loginScreen({ shell_login: { ...OK, must_change: true }, ...table });
  await signIn(s, 'bob', 'ancien mdp');
  await s.shows({ screen: 'pw', focus: 'a' });
  return s;
}

async function choose(s, a, b) {
  await s.page.fill('input[name=a]', a);
  await s.page.fill('input[name=b]', b);
  await s.page.press('input[name=b]', 'Enter');
}

test('new password: length in UTF-16 units first, then equality', async (t) => {
  const SHORT = 'Au moins 8 caractères.';
  const DIFFERENT = 'Les deux mots de passe ne sont pas identiques.';
  const cases = [
    ['abcdefg', 'autre', SHORT],
    ['abcdefgh', 'abcdefgi', DIFFERENT],
    ['😀😀😀a', '😀😀😀a', SHORT], // 4 code points, 7 units
    ['😀😀😀😀', '😀😀😀😀', null], // 4 code points, 8 units
    ['abcdefgh', 'abcdefgh', null],
  ];
  for (const [a, b, notice] of cases) {
    await t.test(`${a} / ${b}`, async () => {
      const s = await passwordScreen({ shell_set_password: hang });
      await choose(s, a, b);
      if (notice) {
        await s.shows({ notice, error: true });
        assert.equal(await s.count('shell_set_password'), 0);
      } else {
        await s.shows({ busy: true });
        assert.deepEqual(await s.calls('shell_set_password'), [{ current: 'ancien mdp', new: a }]);
      }
    });
  }
});

test('new password: a refusal stays a notice, null enters the site', async (t) => {
  const cases = [
    ['Mot de passe trop proche de l’ancien.', 'Mot de passe trop proche de l’ancien.'],
    [reject('Serveur injoignable : réessaie dans un instant.'), 'Serveur injoignable : réessaie dans un instant.'],
    ['', 'Changement impossible.'],
  ];
  for (const [reply, notice] of cases) {
    await t.test(notice, async () => {
      const s = await passwordScreen({ shell_set_password: reply });
      await choose(s, 'nouveau mdp', 'nouveau mdp');
      await s.shows({ screen: 'pw', notice, error: true, busy: false });
    });
  }
  await t.test('null', async () => {
    const s = await passwordScreen({ shell_set_password: null });
    await choose(s, 'nouveau mdp', 'nouveau mdp');
    await s.shows({ screen: 'splash', line: 'Ouverture…' });
    assert.equal(await s.count('shell_open'), 1);
  });
});

test('new password asked by a stored session: back to the sign-in through shell_home', async () => {
  const s = await open({
    table: { shell_boot: status({ session: 'ok', must_change: true }), shell_home: home, shell_set_password: null },
  });
  await s.shows({ screen: 'pw' });
  s.table.shell_boot = status({});
  await choose(s, 'nouveau mdp', 'nouveau mdp');
  await s.page.waitForURL(/\/index\.html\?r=session$/);
  await s.shows({ screen: 'login', notice: SESSION, error: false });
  assert.equal(await s.count('shell_set_password'), 0);
});

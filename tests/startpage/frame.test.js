// The frame around the screens (title bar, drag regions, context menu), the
// look of each screen, and texts from outside inserted as plain text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hang, reject, status, unreachable, useHarness, screenshot, near } from './harness.js';

const open = useHarness(before, after);
const BG = '#07080c';
const STOPS = [[0x63, 0x66, 0xf1], [0xa8, 0x55, 0xf7], [0xec, 0x48, 0x99]];

// Colour of a 135° three-stop gradient over `box` at the pixel (x, y).
function accentAt(box, x, y) {
  const length = (box.width + box.height) * Math.SQRT1_2;
  const along = (x + 0.5 - box.x - box.width / 2 + y + 0.5 - box.y - box.height / 2) * Math.SQRT1_2;
  const t = Math.min(1, Math.max(0, 0.5 + along / length)) * 2;
  const [a, b] = t < 1 ? [STOPS[0], STOPS[1]] : [STOPS[1], STOPS[2]];
  const f = t < 1 ? t : t - 1;
  return '#' + a.map((v, i) => Math.round(v + (b[i] - v) * f).toString(16).padStart(2, '0')).join('');
}

async function mainButtonPoints(s) {
  const box = await s.page.locator('#stage .main').boundingBox();
  const cy = Math.round(box.y + box.height / 2);
  const points = {
    left: [Math.round(box.x + 10), cy],
    middle: [Math.round(box.x + box.width / 2 + 18), cy - 18], // beside the label, on the 50 % line
    right: [Math.round(box.x + box.width - 10), cy],
  };
  return { box, points };
}

const SCREENS = [
  // [file name, open options, steps before the shot, has a main button]
  ['splash', { table: { shell_boot: hang } }, null, false],
  ['login', { query: '?r=logout', table: { shell_boot: status({ signup: 'open' }, { username: 'marie' }) } }, null, true],
  ['login-error', { query: '?r=suspended', table: { shell_boot: status({}) } }, null, true],
  ['login-busy', { table: { shell_boot: status({}), shell_login: hang } }, async (s) => {
    await s.page.fill('input[name=user]', 'marie');
    await s.page.fill('input[name=pass]', 'secret');
    await s.page.press('input[name=pass]', 'Enter');
    await s.shows({ busy: true });
  }, false],
  ['password', { table: { shell_boot: status({ session: 'ok', must_change: true }) } }, async (s) => {
    await s.page.fill('input[name=a]', 'court');
    await s.page.press('input[name=a]', 'Enter');
    await s.shows({ notice: 'Au moins 8 caractères.' });
  }, true],
  ['wait-network', { table: { shell_boot: unreachable('network') } }, null, false],
  ['wait-maintenance', { table: { shell_boot: status({ maintenance: { on: true, message: 'Retour prévu vers 18 h.\nMerci de votre patience.' } }) } }, null, false],
  ['wait-expired', { table: { shell_boot: status({ session: 'expired', message: 'Renouvelez votre abonnement sur le site.' }) } }, null, false],
  ['wait-pending-retry', { clock: true, table: { shell_boot: status({ session: 'pending' }) } }, async (s) => {
    await s.shows({ screen: 'wait' });
    s.table.shell_boot = hang;
    await s.click('Réessayer');
    await s.shows({ ring: true });
  }, false],
  ['wait-server', { table: { shell_boot: reject('') } }, null, false],
  ['update', { clock: true, table: { shell_boot: status({ latest: '0.5.0' }), app_update: hang, app_update_progress: { received: 512, total: 2048, installing: false } } }, async (s) => {
    await s.shows({ screen: 'update' });
    await s.tick(300);
    await s.shows({ pct: '25 %' });
  }, false],
  ['update-waiting', { table: { shell_boot: status({ latest: '0.5.0' }), app_update: hang, app_update_progress: hang } }, null, false],
];

for (const [name, options, steps, hasMain] of SCREENS) {
  test(`look: ${name}`, async () => {
    const s = await open({ ...options, still: false });
    await s.until(async () => (await s.snapshot()).screen !== 'splash' || name === 'splash', 'the screen shows');
    if (steps) await steps(s);
    // Measure once the screen has risen into place.
    await s.page.evaluate(() => Promise.all(document.getAnimations()
      .filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)));
    const { box, points } = hasMain ? await mainButtonPoints(s) : { points: {} };
    const { rgba } = await screenshot(s, name, { topLeft: [0, 0], bottomRight: [1439, 899], ...points });
    near(rgba.topLeft, BG, 2, 'background, top left');
    near(rgba.bottomRight, BG, 2, 'background, bottom right');
    assert.equal(await s.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(7, 8, 12)');
    for (const k of Object.keys(points)) near(rgba[k], accentAt(box, ...points[k]), 8, `main button, ${k}`);
  });
}

test('the background drifts, and stands still when motion is to be reduced or the page is hidden', async (t) => {
  // The drawing's bytes, as a short digest.
  const drawing = (s) => s.page.evaluate(() => {
    const c = document.querySelector('canvas.bg');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < data.length; i++) sum = (sum * 31 + data[i]) % 1000000007;
    return sum;
  });
  for (const [name, setup, moves] of [
    ['as it is', null, true],
    ['reduced motion', (s) => s.page.emulateMedia({ reducedMotion: 'reduce' }), false],
    ['hidden', (s) => s.page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { value: true, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }), false],
  ]) {
    await t.test(name, async () => {
      const s = await open({ clock: true, table: { shell_boot: status({}) } });
      await s.shows({ screen: 'login' });
      try {
        if (setup) await setup(s);
        // The page takes the change in on its next frame: until then it may still move once.
        const still = async () => {
          const before = await drawing(s);
          await s.tick(5000);
          return (await drawing(s)) === before;
        };
        if (moves) assert.equal(await still(), false);
        else await s.until(still, 'the background stands still');
      } finally {
        await s.page.emulateMedia({ reducedMotion: null });
      }
    });
  }
});

test('drag regions: the title bar and the stage beside the column, nothing inside it', async () => {
  const s = await open({ table: { shell_boot: status({ signup: 'open' }) } });
  await s.shows({ screen: 'login' });
  const centre = async (selector) => {
    const b = await s.page.locator(selector).first().boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  const points = {
    'stage left of the column': [200, 450],
    'stage right of the column': [1200, 300],
    'stage under the version label': await s.page.locator('#ver').boundingBox().then((b) => [b.x + b.width / 2, b.y + b.height / 2]),
    'empty title bar': [700, 20],
    'brand mark': await centre('#stage .brand'),
    'card padding': await s.page.locator('#stage .card').boundingBox().then((b) => [b.x + 5, b.y + b.height / 2]),
    'heading': await centre('#stage h1'),
    'input': await centre('input[name=user]'),
    'main button': await centre('#stage .main'),
    'link': await centre('#stage .help'),
    'gap between brand and card': await centre('#stage .brand').then(([x, y]) => [x, y + 42]),
    'window button': await centre('#w-max'),
  };
  const drags = {};
  for (const [k, [x, y]] of Object.entries(points)) {
    drags[k] = await s.page.evaluate(([x, y]) => document.elementFromPoint(x, y).hasAttribute('data-tivenza-drag-region'), [x, y]);
  }
  assert.deepEqual(drags, {
    'stage left of the column': true,
    'stage right of the column': true,
    'stage under the version label': true,
    'empty title bar': true,
    'brand mark': false,
    'card padding': false,
    'heading': false,
    'input': false,
    'main button': false,
    'link': false,
    'gap between brand and card': false,
    'window button': false,
  });
});

test('window buttons: named, 46 × 40 at the right end, each asks for its window command', async () => {
  const s = await open({ table: { shell_boot: status({}), 'plugin:window|minimize': reject('refusé'), 'plugin:window|toggle_maximize': null, 'plugin:window|close': reject('refusé') } });
  const errors = [];
  s.page.on('pageerror', (e) => errors.push(e.message));
  await s.shows({ screen: 'login' });
  const boxes = [];
  for (const name of ['Réduire', 'Agrandir', 'Fermer']) {
    const button = s.page.getByRole('button', { name, exact: true });
    boxes.push(await button.boundingBox());
    await button.click();
  }
  assert.deepEqual(boxes.map((b) => [b.x, b.y, b.width, b.height]), [[1302, 0, 46, 40], [1348, 0, 46, 40], [1394, 0, 46, 40]]);
  assert.deepEqual(
    (await s.calls()).filter((c) => c.cmd.startsWith('plugin:')),
    ['minimize', 'toggle_maximize', 'close'].map((w) => ({ cmd: 'plugin:window|' + w, args: { label: 'tivenza' } })),
  );
  await s.shows({ screen: 'login' });
  assert.deepEqual(errors, []);
});

test('the context menu is suppressed except on input fields', async () => {
  const s = await open({ table: { shell_boot: status({}) } });
  await s.shows({ screen: 'login' });
  const allowed = await s.page.evaluate(() =>
    Object.fromEntries(['#stage', '#bar', '#stage .card', '#stage h1', '#stage .main', 'input[name=user]', 'input[name=pass]'].map((sel) => [
      sel,
      document.querySelector(sel).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
    ])));
  assert.deepEqual(allowed, {
    '#stage': false, '#bar': false, '#stage .card': false, '#stage h1': false, '#stage .main': false,
    'input[name=user]': true, 'input[name=pass]': true,
  });
});

test('the page is one French document that loads nothing else', async () => {
  const s = await open({ table: { shell_boot: unreachable('network') } });
  await s.shows({ screen: 'wait' });
  assert.deepEqual(await s.page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name)), []);
  assert.deepEqual(await s.page.evaluate(() => [document.documentElement.lang, document.title, document.characterSet]), ['fr', 'Tivenza', 'UTF-8']);
  assert.deepEqual(
    await s.page.evaluate(() => [...document.querySelectorAll('template')].map((e) => e.id)),
    ['t-splash', 't-login', 't-pw', 't-wait', 't-update'],
  );
});

const EVIL = '<img src="/x" onerror="window.__owned=1"><b>gras</b>';
const signIn = async (s) => {
  await s.page.fill('input[name=user]', 'marie');
  await s.page.fill('input[name=pass]', 'secret12');
  await s.page.press('input[name=pass]', 'Enter');
};
const TEXTS = [
  // [where from, table, steps, element that shows it]
  ['maintenance message', { shell_boot: status({ maintenance: { on: true, message: EVIL } }) }, null, '.msg'],
  ['expired message', { shell_boot: status({ session: 'expired', message: EVIL }) }, null, '.msg'],
  ['rejected status', { shell_boot: reject(EVIL) }, null, '.txt'],
  ['update version', { shell_boot: status({ latest: '1.0.0' + EVIL }), app_update: hang }, null, '.txt'],
  ['sign-in error', { shell_boot: status({}), shell_login: { ok: false, error: EVIL, must_change: false, unreachable: null } }, signIn, '.notice span'],
  ['password error', {
    shell_boot: status({}), shell_login: { ok: true, error: null, must_change: true, unreachable: null }, shell_set_password: EVIL,
  }, async (s) => {
    await signIn(s);
    await s.shows({ screen: 'pw' });
    await s.page.fill('input[name=a]', 'nouveau mdp');
    await s.page.fill('input[name=b]', 'nouveau mdp');
    await s.page.press('input[name=b]', 'Enter');
  }, '.notice span'],
];

test('texts from the program or the server are inserted as plain text', async (t) => {
  for (const [from, table, steps, selector] of TEXTS) {
    await t.test(from, async () => {
      const s = await open({ table });
      await s.until(async () => (await s.snapshot()).screen !== 'splash', 'the screen shows');
      if (steps) await steps(s);
      await s.until(() => s.page.evaluate(([sel, evil]) => document.querySelector('#stage ' + sel)?.textContent.includes(evil), [selector, EVIL]),
        `${selector} shows the text`);
      assert.deepEqual(await s.page.evaluate(() => [document.querySelectorAll('#stage img, #stage b').length, window.__owned]), [0, undefined]);
    });
  }
  await t.test('stored user name', async () => {
    const s = await open({ table: { shell_boot: status({}, { username: EVIL }) } });
    await s.shows({ screen: 'login', user: EVIL });
  });
});

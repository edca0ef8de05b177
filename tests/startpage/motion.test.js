// Reduced motion: nothing on the start page moves, whatever the screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { hang, status, useHarness } from './harness.js';

const open = useHarness(before, after);

// What moves on the page now: CSS animations by name, transitions by property.
const moving = (s) => s.page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === 'running')
  .map((a) => ({ name: a.animationName ?? a.transitionProperty, endless: a.effect.getTiming().iterations === Infinity })));

const SCREENS = [
  // [name, open options (made afresh for each run), steps, what loops there as it is]
  ['splash', () => ({ table: { shell_boot: hang } }), null, ['blink', 'glow']],
  ['sign-in, signing in', () => ({ table: { shell_boot: status({}), shell_login: hang } }), async (s) => {
    await s.shows({ screen: 'login' });
    await s.page.fill('input[name=user]', 'marie');
    await s.page.fill('input[name=pass]', 'secret');
    await s.page.press('input[name=pass]', 'Enter');
    await s.shows({ busy: true });
  }, ['spin']],
  ['waiting, retrying', () => ({ clock: true, table: { shell_boot: status({ session: 'pending' }) } }), async (s) => {
    await s.shows({ screen: 'wait' });
    s.table.shell_boot = hang;
    await s.click('Réessayer');
    await s.shows({ ring: true });
  }, ['spin']],
  ['update, size unknown', () => ({ table: { shell_boot: status({ latest: '0.5.0' }), app_update: hang, app_update_progress: hang } }), async (s) => {
    await s.shows({ screen: 'update', indeterminate: true });
  }, ['slide']],
];

for (const [name, options, steps, loops] of SCREENS) {
  test(`motion: ${name}`, async (t) => {
    await t.test('as it is, it loops', async () => {
      const s = await open({ ...options(), still: false });
      if (steps) await steps(s);
      await s.until(async () => {
        const names = new Set((await moving(s)).filter((m) => m.endless).map((m) => m.name));
        return loops.every((n) => names.has(n));
      }, `${loops} run`);
    });
    await t.test('with reduced motion, nothing moves', async () => {
      const s = await open({ ...options(), still: false });
      await s.page.emulateMedia({ reducedMotion: 'reduce' });
      try {
        if (steps) await steps(s);
        assert.deepEqual(await moving(s), []);
      } finally {
        await s.page.emulateMedia({ reducedMotion: null });
      }
    });
  });
}

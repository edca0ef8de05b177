// Drives shell/index.html in headless Chromium with a stub command bridge that
// answers from a per-test table.
import assert from 'node:assert/strict';
import { readFile, mkdir } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE = path.resolve(here, '../../shell/index.html');
export const SHOTS = process.env.STARTPAGE_SHOTS || '/tmp/tivenza-startpage-shots';

const REJECT = Symbol('reject');
const GO = Symbol('go');

// Table answers: a value resolves; these wrap the other outcomes.
export const reject = (text) => ({ [REJECT]: text });
export const hang = () => new Promise(() => {});
// Answers in turn; the last one repeats.
export function seq(...answers) {
  let i = 0;
  return () => answers[Math.min(i++, answers.length - 1)];
}
export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve, answer: () => promise };
}
// What the host does for shell_home: keep ASCII letters, reload the start page.
export const home = ({ reason }) => ({ [GO]: '/index.html?r=' + reason.replace(/[^A-Za-z]/g, '').slice(0, 20) });

export const status = (st, more = {}) => ({ version: '0.4.6', status: st, unreachable: null, username: null, ...more });
export const unreachable = (kind) => ({ version: '0.4.6', status: null, unreachable: { kind }, username: null });

function stubBridge() {
  window.__TIVENZA_APP__ = { version: '0.4.6' };
  window.__ipcLog = [];
  window.__TIVENZA_IPC__ = {
    invoke(cmd, args) {
      window.__ipcLog.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      return window.__stubInvoke(cmd, args).then((a) => {
        if ('err' in a) throw a.err;
        if ('go' in a) location.assign(a.go);
        return a.ok;
      });
    },
  };
}

function stopAnimations() {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync('*,*::before,*::after{animation:none!important;transition:none!important}');
  document.adoptedStyleSheets = [sheet];
}

// What the tests read of the page, in one go.
function snapshot() {
  const el = document.querySelector('#stage > section');
  if (!el) return { screen: null };
  const $ = (s) => el.querySelector(s);
  const shown = (s) => ($(s) && !$(s).hidden ? $(s).textContent : null);
  const flag = (s) => ($(s) ? !$(s).hidden : null);
  return {
    screen: el.classList[1],
    line: $('.line')?.textContent,
    notice: shown('.notice'),
    error: $('.notice') ? $('.notice').classList.contains('err') : null,
    user: $('input[name=user]')?.value,
    pass: $('input[name=pass]')?.value,
    focus: document.activeElement?.name || null,
    signup: flag('.signup'),
    title: $('h1')?.textContent,
    text: $('.txt')?.textContent,
    msg: shown('.msg'),
    icon: $('use')?.getAttribute('href'),
    countdown: $('.cd')?.textContent,
    ring: !!$('.cd .ring'),
    busy: $('.main') ? $('.main').disabled && $('.main').classList.contains('busy') : null,
    admin: flag('.admin'),
    account: flag('.account'),
    indeterminate: $('.track')?.classList.contains('ind'),
    width: $('.fill')?.style.width,
    pct: $('.pct')?.textContent,
    version: document.getElementById('ver').textContent,
  };
}

function pick(obj, keys) {
  return Object.fromEntries(keys.map((k) => [k, obj[k]]));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a wait or a browser action may take before it fails. It bounds failures only: on a
// loaded machine a screenshot of the software-drawn page alone can take over ten seconds.
const BOUND_MS = 60000;

export class Shell {
  constructor(page, table) {
    this.page = page;
    this.table = table;
  }

  snapshot() {
    return this.page.evaluate(snapshot);
  }

  // Polls until the page shows `expect` (a subset of the snapshot); a deadline
  // only bounds a failure.
  async shows(expect, message) {
    const keys = Object.keys(expect);
    let last;
    for (const end = Date.now() + BOUND_MS; Date.now() < end; await sleep(10)) {
      last = pick(await this.snapshot(), keys);
      if (JSON.stringify(last) === JSON.stringify(pick(expect, keys))) return last;
    }
    assert.deepStrictEqual(last, expect, message);
  }

  // Polls until `check` (async) holds.
  async until(check, message) {
    for (const end = Date.now() + BOUND_MS; Date.now() < end; await sleep(10)) if (await check()) return;
    assert.fail(message);
  }

  async calls(cmd) {
    const log = await this.page.evaluate(() => window.__ipcLog);
    return cmd ? log.filter((c) => c.cmd === cmd).map((c) => c.args) : log;
  }

  async count(cmd) {
    return (await this.calls(cmd)).length;
  }

  tick(ms) {
    return this.page.clock.runFor(ms);
  }

  // A real mouse click on the button named `name`, without waiting for
  // animation frames (the page clock may be paused).
  click(name) {
    return this.page.getByRole('button', { name, exact: true }).click({ force: true });
  }
}

export class Harness {
  static async start() {
    const h = new Harness();
    h.pages = {};
    h.requests = [];
    h.server = http.createServer(async (req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname === '/index.html') {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(await readFile(PAGE));
      } else if (url.pathname.endsWith('.php')) {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end('<!doctype html><title>site</title><p>site</p>');
      } else {
        res.writeHead(404).end();
      }
    });
    await new Promise((r) => h.server.listen(0, '127.0.0.1', r));
    h.base = `http://127.0.0.1:${h.server.address().port}`;
    h.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--force-color-profile=srgb', '--hide-scrollbars'],
      headless: true,
    });
    return h;
  }

  async close() {
    await this.browser?.close();
    await new Promise((r) => this.server.close(r));
  }

  // A page per kind, reused: each open() loads the start page afresh in it.
  async pageFor(clock, still) {
    const kind = `${clock}/${still}`;
    if (this.pages[kind]) return this.pages[kind];
    const context = await this.browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR' });
    context.setDefaultTimeout(BOUND_MS);
    const page = await context.newPage();
    await page.exposeBinding('__stubInvoke', async (_source, cmd, args) => {
      let a = this.current.table[cmd];
      if (a === undefined) return { err: 'no stub for ' + cmd };
      if (typeof a === 'function') a = a(args);
      a = await a;
      if (a && typeof a === 'object' && REJECT in a) return { err: a[REJECT] };
      if (a && typeof a === 'object' && GO in a) return { ok: null, go: a[GO] };
      return { ok: a === undefined ? null : a };
    });
    await page.addInitScript(stubBridge);
    if (still) await page.addInitScript(stopAnimations);
    if (clock) {
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);
    }
    page.on('request', (r) => this.requests.push(r.url()));
    return (this.pages[kind] = page);
  }

  // Opens the start page. `table` maps command names to answers: a value, a
  // reject(...), a promise, or a function of the arguments giving one of these.
  // With `clock` the page clock is paused, so that timers run only on tick().
  // Unless `still` is false, CSS animations and transitions are off: software
  // rendering of the moving background would only slow the run down.
  async open({ table = {}, query = '', clock = false, still = true } = {}) {
    const page = await this.pageFor(clock, still);
    this.current = new Shell(page, table);
    await page.goto('about:blank');
    this.requests = [];
    await page.goto(`${this.base}/index.html${query}`);
    return this.current;
  }
}

// Opens one harness for a test file and closes it afterwards.
export function useHarness(before, after) {
  const ref = {};
  before(async () => Object.assign(ref, { h: await Harness.start() }));
  after(async () => ref.h?.close());
  return (options) => ref.h.open(options);
}

// Screenshot of the viewport, with the RGBA bytes of a few points.
export async function screenshot(shell, name, points = {}) {
  await mkdir(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name + '.png');
  const png = await shell.page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
  const decoder = await shell.page.context().newPage();
  const rgba = await decoder.evaluate(async ({ b64, points }) => {
    const blob = await (await fetch('data:image/png;base64,' + b64)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const out = {};
    for (const [k, [x, y]] of Object.entries(points)) out[k] = [...g.getImageData(x, y, 1, 1).data];
    return out;
  }, { b64: png.toString('base64'), points });
  await decoder.close();
  return { file, rgba };
}

export function near(actual, hex, tolerance, message) {
  const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const off = Math.max(...want.map((v, i) => Math.abs(v - actual[i])));
  assert.ok(off <= tolerance, `${message}: got rgb(${actual.slice(0, 3)}), want ${hex} ±${tolerance}`);
}

// The web app's view of the bridge in a real browser: Debian's chromium, driven by
// playwright-core, against the real bridge binary (on a virtual display) and the
// stand-alone fake Roblox. A page of our own on http://localhost:3000 plays the web app;
// one on http://localhost:4000 plays a foreign site.
//   node tests/browser/e2e.mjs <build-dir>
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const buildDir = process.argv[2] ?? 'build';
const BRIDGE = 'http://127.0.0.1:5330';
const CLIENT_ID = '1234567890123456789';
const CLIENT_SECRET = 'RBX-test-secret-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQR';
const work = mkdtempSync(join(tmpdir(), 'bridge-e2e-'));
const children = [];
let passed = 0;
let failed = 0;

function check(name, ok, detail = '') {
  if (ok) {
    passed += 1;
    console.log(`ok - ${name}`);
  } else {
    failed += 1;
    console.log(`not ok - ${name} ${detail}`);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, probe, limitMs = 15000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {}
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function start(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (d) => (child.output += d));
  child.stderr.on('data', (d) => (child.output += d));
  children.push(child);
  return child;
}

function serve(port, html) {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

const WEB_APP = `<!DOCTYPE html><html><head><title>Ondrix (test)</title></head><body>
<script>
  window.messages = [];
  window.addEventListener('message', (e) => window.messages.push(e.data));
  window.bridge = (path, init = {}) => fetch('${BRIDGE}' + path, { credentials: 'include', ...init })
    .then(async (r) => ({ status: r.status, body: await r.json() }));
</script></body></html>`;

async function main() {
  // The fake Roblox with one model to download.
  const models = join(work, 'models');
  mkdirSync(models);
  writeFileSync(join(models, 'chair.glb'), Buffer.concat([Buffer.from('glTF'), Buffer.alloc(5000, 7)]));
  const caFile = join(work, 'ca.pem');
  const fake = start(join(buildDir, 'fake-roblox'), ['--ca-file', caFile, '--models', models,
    '--client-id', CLIENT_ID, '--client-secret', CLIENT_SECRET]);
  const origin = await waitFor('the fake Roblox', () => /origin (\S+)/.exec(fake.output)?.[1]);

  // The real bridge, with a home folder of its own.
  const home = join(work, 'home');
  mkdirSync(home);
  const bridge = start(join(buildDir, 'ondrix-roblox-bridge'), [], {
    HOME: home, ROBLOX_API_HOST: origin, ROBLOX_CREATOR_HUB_HOST: origin, ROBLOX_CLIENT_ID: CLIENT_ID,
    ROBLOX_CLIENT_SECRET: CLIENT_SECRET, BRIDGE_TEST_CA_FILE: caFile,
  });
  await waitFor('the bridge', async () => (await fetch(`${BRIDGE}/status`)).ok);

  const webApp = await serve(3000, WEB_APP);
  const foreign = await serve(4000, WEB_APP);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    // The fake's certificate is signed by a CA made for this run.
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.goto('http://localhost:3000/');

    // 1. Status with credentials: not connected.
    const before = await page.evaluate(() => window.bridge('/status'));
    check('status before connecting', before.status === 200 && before.body.connected === false && before.body.user_info === null,
      JSON.stringify(before));

    // 2. Authorization in a popup; the result page tells the opener and closes itself.
    const popupPromise = page.waitForEvent('popup');
    await page.evaluate(async () => {
      const { body } = await window.bridge('/roblox/authorize');
      window.open(body.auth_url, 'roblox', 'width=500,height=600');
    });
    const popup = await popupPromise;
    await waitFor('the success message', () => page.evaluate(() => window.messages.some((m) => m.type === 'ROBLOX_OAUTH_SUCCESS')));
    check('popup posted ROBLOX_OAUTH_SUCCESS', true);
    const openedAt = Date.now();
    await waitFor('the popup to close', () => popup.isClosed(), 6000);
    const closedAfter = Date.now() - openedAt;
    check('popup closed itself about 2 s later', closedAfter < 4000, `${closedAfter} ms`);
    const after = await page.evaluate(() => window.bridge('/status'));
    check('status shows the user', after.body.connected === true && after.body.user_info?.username === 'ann_1', JSON.stringify(after));

    // 3. The event stream.
    const heartbeat = await page.evaluate(() => new Promise((resolve) => {
      const source = new EventSource('http://127.0.0.1:5330/events');
      source.addEventListener('heartbeat', (e) => { source.close(); resolve(e.data); });
      setTimeout(() => resolve('none'), 5000);
    }));
    check('EventSource receives a heartbeat', heartbeat === 'ok', heartbeat);

    // 4. Import and poll to completion.
    const started = await page.evaluate((url) => window.bridge('/import', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ modelUrl: url, format: 'glb', displayName: 'Chair' }),
    }), `${origin}/models/chair.glb`);
    check('import answers processing', started.status === 200 && started.body.result?.status === 'processing', JSON.stringify(started));
    const done = await waitFor('completion', async () => {
      const r = await page.evaluate((id) => window.bridge(`/upload-status/${encodeURIComponent(id)}`), started.body.result.operationId);
      return r.body.result?.status === 'completed' ? r : null;
    });
    check('polling reaches completed with the Creator Hub URL',
      done.body.result.assetUrl.startsWith(`${origin}/dashboard/creations/store/`), JSON.stringify(done.body));

    // 5. The error page: unknown state.
    const errorPopupPromise = page.waitForEvent('popup');
    await page.evaluate(() => window.open('http://localhost:5330/roblox/callback?code=abc&state=unknown', 'err'));
    const errorPopup = await errorPopupPromise;
    await errorPopup.waitForLoadState();
    const heading = await errorPopup.textContent('h1');
    check('error page shows Connection Failed', heading === 'Connection Failed', heading);
    const errorMessage = await waitFor('the error message', () => page.evaluate(
      () => window.messages.find((m) => m.type === 'ROBLOX_OAUTH_ERROR')));
    check('error page posts ROBLOX_OAUTH_ERROR with the message',
      errorMessage.error === 'Invalid state parameter. Please try again.', JSON.stringify(errorMessage));

    // 6. A foreign site can neither read nor change anything.
    const historyFile = join(home, '.ondrix', 'roblox-bridge', 'upload-history.json');
    // Saves run beside the service: wait for the completed upload to be on disk first.
    const historyBefore = await waitFor('the saved completed upload',
      () => { const text = readFileSync(historyFile, 'utf8'); return text.includes('"completed"') && text; });
    const other = await context.newPage();
    await other.goto('http://localhost:4000/');
    const read = await other.evaluate(() => fetch('http://127.0.0.1:5330/status').then(() => 'read', () => 'blocked'));
    check('foreign page cannot read /status', read === 'blocked', read);
    await other.evaluate(async (url) => {
      await fetch('http://127.0.0.1:5330/disconnect', { method: 'POST', mode: 'no-cors' }).catch(() => {});
      await fetch('http://127.0.0.1:5330/import', { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify({ modelUrl: url }) }).catch(() => {});
    }, `${origin}/models/chair.glb`);
    // Images and links send no Origin, only Sec-Fetch-Site: none may add a pending sign-in.
    const generated = () => bridge.output.split('[OAuth] Generated auth URL for popup').length - 1;
    const generatedBefore = generated();
    await other.evaluate(() => {
      for (let i = 0; i < 20; i++) {
        const img = document.createElement('img');
        img.src = `http://127.0.0.1:5330/roblox/authorize?n=${i}`;
        document.body.appendChild(img);
      }
    });
    await sleep(500);
    check('foreign images add no pending sign-in', generated() === generatedBefore, `${generated() - generatedBefore} added`);
    const still = await page.evaluate(() => window.bridge('/status'));
    check('foreign disconnect changed nothing', still.body.connected === true, JSON.stringify(still));
    check('foreign import made no upload', readFileSync(historyFile, 'utf8') === historyBefore);
  } finally {
    await browser.close();
    webApp.close();
    foreign.close();
  }
}

try {
  await main();
} catch (e) {
  check('browser test ran to the end', false, e.stack);
} finally {
  for (const child of children) child.kill('SIGTERM');
  for (const child of children) if (failed) console.log(`--- ${child.spawnfile} output ---\n${child.output}`);
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

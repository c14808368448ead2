// What the browser tests share: Debian's Chromium through playwright-core,
// a failure that says what it saw, and waits that poll with a time-out.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

// axe-core from npm, locked in package-lock.json.
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

export const TIMEOUT_MS = 15000;

export function fail(what) {
  console.error(`FAILED: ${what}`);
  process.exit(1);
}

export async function expectText(page, text) {
  try {
    await page.waitForSelector(`text=${text}`);
  } catch (error) {
    fail(`"${text}" did not appear; the page at ${page.url()} says: ${(await page.textContent('body')).trim()}`);
  }
}

// An image that the page itself serves, allowed by its policy, and drawn.
export async function expectQrShown(page, selector) {
  const width = await page.$eval(selector, (img) => img.complete ? img.naturalWidth : 0);
  if (!(width > 0)) fail(`${selector} on ${page.url()} is not shown`);
}

// Debian's Chromium, found on PATH or named in CHROMIUM, with more of its switches.
export async function launchChromium(switches = []) {
  const executablePath = process.env.CHROMIUM ||
    execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', ...switches],
    timeout: TIMEOUT_MS,
  });
}

// The code that `tamrel-class code` or `add` printed.
export function printedCode(printed) {
  const match = /code[^:\n]*: ([2-9A-Z]{3} [2-9A-Z]{3} [2-9A-Z]{3})\n/.exec(printed);
  if (!match) fail(`no code in: ${printed}`);
  return match[1];
}

// A new student's browser signs in once the server has taken the changed
// key (it looks every 2 s); a few tries at most, under the limit on wrong codes.
export async function signInSoon(browser, url, who, code, what, contextOptions = {}) {
  const context = await browser.newContext({ locale: 'ru-RU', viewport: { width: 420, height: 720 },
                                             ...contextOptions });
  context.setDefaultTimeout(TIMEOUT_MS);
  const page = await context.newPage();
  for (let i = 0; i < 6; ++i) {
    await page.goto(url);
    await page.fill('input[name=who]', who);
    await page.fill('input[name=code]', code.toLowerCase());
    await page.click('button[type=submit]');
    await page.waitForLoadState();
    if (page.url().endsWith('/me')) return page;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  fail(`${what} does not sign in: ${(await page.textContent('body')).trim()}`);
}

// The teacher signed in on a browser of their own, at the table.
export async function teacherSignedIn(browser, url, token, viewport, contextOptions = {}) {
  const context = await browser.newContext({ locale: 'ru-RU', viewport, ...contextOptions });
  context.setDefaultTimeout(TIMEOUT_MS);
  const page = await context.newPage();
  await page.goto(`${url}teacher`);
  await page.fill('input[name=token]', token);
  await Promise.all([page.waitForURL(/\/teacher$/), page.click('button[type=submit]')]);
  return { context, page };
}

// axe-core finds nothing on the page as it is now, meta-refresh included.
// The page's own policy refuses any script but its own: the page's context
// is opened with bypassCSP (the policy itself is tested on the others).
export async function expectAccessible(page, what) {
  await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] }))
    .violations.map((v) => `${v.id} (${v.impact}) at ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`));
  if (found.length > 0) fail(`axe-core on ${what} (${page.url()}): ${found.join('; ')}`);
  console.log(`axe-core: nothing on ${what}`);
}

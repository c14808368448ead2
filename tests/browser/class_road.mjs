// The whole road in a real headless Chromium: a student signs in, downloads
// their program, hands in a wrong and then the right password; the teacher's
// table then shows them as solved. Screenshots of both pages.
// Usage: node class_road.mjs URL TOKEN WHO CODE PASSWORD NUMBER OUT_DIR
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import path from 'node:path';

const [url, token, who, code, password, number, out] = process.argv.slice(2);
const TIMEOUT_MS = 15000;

async function expectText(page, text) {
  try {
    await page.waitForSelector(`text=${text}`);
  } catch (error) {
    fail(`"${text}" did not appear; the page at ${page.url()} says: ${(await page.textContent('body')).trim()}`);
  }
}

function fail(what) {
  console.error(`FAILED: ${what}`);
  process.exit(1);
}

// Debian's Chromium, found on PATH or named in CHROMIUM.
const executablePath = process.env.CHROMIUM ||
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
  timeout: TIMEOUT_MS,
});
try {
  const student = await browser.newContext({ acceptDownloads: true, locale: 'ru-RU',
                                             viewport: { width: 420, height: 720 } });
  student.setDefaultTimeout(TIMEOUT_MS);
  const page = await student.newPage();
  await page.goto(url);
  await page.fill('input[name=who]', who);
  await page.fill('input[name=code]', code);
  await Promise.all([page.waitForURL(/\/me$/), page.click('button[type=submit]')]);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[href="/me/Tamrel1.zip"]')]);
  const zip = path.join(out, 'download.zip');
  await download.saveAs(zip);
  console.log(`downloaded ${download.suggestedFilename()} to ${zip}`);

  await page.reload();
  await page.fill('input[name=password]', 'wrong');
  await page.click('form[action="/me/answer"] button');
  await expectText(page, 'Неверно.');
  await page.fill('input[name=password]', password);
  await page.click('form[action="/me/answer"] button');
  await expectText(page, 'Верно! Пароль принят.');
  const attempts = await page.textContent('#attempts');
  if (attempts !== '2') fail(`the page counts ${attempts} attempts, not 2`);
  if ((await page.textContent('#downloaded')).startsWith('ещё')) fail('the download is not shown');
  await page.screenshot({ path: path.join(out, 'student-page.png'), fullPage: true });

  const teacher = await browser.newContext({ locale: 'ru-RU', viewport: { width: 900, height: 500 } });
  teacher.setDefaultTimeout(TIMEOUT_MS);
  const table = await teacher.newPage();
  await table.goto(`${url}teacher`);
  await table.fill('input[name=token]', token);
  await Promise.all([table.waitForURL(/\/teacher$/), table.click('button[type=submit]')]);
  const row = table.locator('tr.solved td').first();
  if ((await row.textContent()) !== number) fail(`the teacher's table shows no solved ${number}`);
  await table.screenshot({ path: path.join(out, 'teacher-page.png'), fullPage: true });
  console.log('the student solved it and the teacher sees it');
} finally {
  await browser.close();
}

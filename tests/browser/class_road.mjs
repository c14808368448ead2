// The whole road in a real headless Chromium: a student signs in, downloads
// their program, hands in a wrong and then the right password; the teacher's
// table, on a projector, shows them as solved, with the class address and
// its QR code, and refreshes itself; the slips carry the address; a lost
// code is reset and a late student added while it serves, and a hand-in
// after the deadline is marked late. Screenshots of the pages.
// Usage: node class_road.mjs URL TOKEN WHO CODE PASSWORD NUMBER OUT_DIR TOOL SET TEMPLATE
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { TIMEOUT_MS, expectQrShown, expectText, fail, launchChromium, printedCode, signInSoon, teacherSignedIn } from './common.mjs';

const [url, token, who, code, password, number, out, tool, set, template] = process.argv.slice(2);

const browser = await launchChromium();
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
  await page.goto(`${url}me`);
  await expectText(page, 'Решено: ');
  if (await page.locator('form[action="/me/answer"]').count() !== 0) fail('a solved page still has the form');
  await page.screenshot({ path: path.join(out, 'student-page.png'), fullPage: true });

  // The teacher's table on a projector.
  const { context: teacher, page: table } = await teacherSignedIn(browser, url, token, { width: 1280, height: 800 });
  const row = table.locator('tr.solved td').first();
  if ((await row.textContent()) !== number) fail(`the teacher's table shows no solved ${number}`);
  await expectText(table, 'решили 1 из 2');
  const address = (await table.textContent('p.address')).trim();
  if (!/^http:\/\/[0-9.]+:[0-9]+\/$/.test(address) || address.startsWith('http://127.')) {
    fail(`the class address is ${address}`);
  }
  await expectQrShown(table, 'img.qr');
  await table.screenshot({ path: path.join(out, 'teacher-page.png'), fullPage: true });
  console.log(`the student solved it and the teacher sees it; the class opens ${address}`);

  // The page reloads itself, with no script of its own.
  await table.evaluate(() => { window.stillTheSamePage = true; });
  await table.waitForFunction(() => window.stillTheSamePage === undefined, null, { timeout: 30000 })
    .catch(() => fail('the teacher\'s table did not refresh itself within 30 s'));
  console.log('the teacher\'s table refreshed itself');

  const slips = await teacher.newPage();
  await slips.goto(`${url}teacher/slips`);
  if ((await slips.locator('.slip', { hasText: address }).count()) !== 2) fail(`the slips do not all give ${address}`);
  await expectQrShown(slips, 'img.qr-slip');

  // A lost code: a new one, while it serves.
  const reset = execFileSync(tool, ['code', '--set', set, who], { encoding: 'utf8' });
  await signInSoon(browser, url, who, printedCode(reset), 'the new code');
  // A late student: a program and a code of their own.
  const added = execFileSync(tool, ['add', '--set', set, '--name', 'Новикова Ольга', '--id', '103',
                                    '--template', template], { encoding: 'utf8' });
  const late = await signInSoon(browser, url, '103', printedCode(added), 'the added student');

  // The deadline passes; the added student's hand-in is late.
  await table.reload();
  await expectText(table, 'решили 1 из 3');
  await table.fill('input[name=until]', '2000-01-01 00:00');
  await Promise.all([table.waitForURL(/\/teacher$/), table.click('form[action="/teacher/deadline"] button')]);
  const key = execFileSync('sed', ['-n', '4p', path.join(set, 'answers.csv')], { encoding: 'utf8' }).split(',');
  await late.fill('input[name=password]', key[1]);
  await late.click('form[action="/me/answer"] button');
  await expectText(late, '(после срока)');
  await table.reload();
  await expectText(table, 'решили 2 из 3');
  await expectText(table, 'после срока');
  await table.screenshot({ path: path.join(out, 'teacher-late.png'), fullPage: true });
  console.log('a code was reset and a student added while serving; a late hand-in is marked late');
} finally {
  await browser.close();
}

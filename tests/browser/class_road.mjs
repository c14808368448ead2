// The whole road in a real headless Chromium: a student signs in, downloads
// their program, hands in a wrong and then the right password; the teacher's
// table, on a projector, shows them as solved, with the class address and
// its QR code, and refreshes itself; the slips carry the address; a lost
// code is reset and a late student added while it serves, and a hand-in
// after the deadline is marked late; a report is handed in, returned and
// accepted. Screenshots of the pages.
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

  // The report: handed in, returned with a comment, handed in again, accepted.
  const pdf = { name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') };
  const png = { name: 'экран.png', mimeType: 'image/png',
                buffer: Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(32)]) };
  await page.setInputFiles('input[name=file]', pdf);
  await page.fill('textarea[name=text]', 'Пароль найден в отладчике');
  await Promise.all([page.waitForURL(/\/me$/), page.click('#report-form button')]);
  await expectText(page, 'отчёт.pdf');
  await table.reload();
  await expectText(table, 'отчёты: 1 из 2');
  if ((await table.locator('td.report-state', { hasText: 'сдан' }).count()) !== 1) fail('the table shows no report handed in');
  const review = await teacher.newPage();
  await review.goto(`${url}teacher/student?number=${number}`);
  await review.fill('textarea[name=comment]', 'Добавьте снимок экрана');
  await Promise.all([review.waitForURL(/\/teacher\/student/), review.click('button[value=return]')]);
  await page.reload();
  await expectText(page, 'на доработку');
  await expectText(page, 'Добавьте снимок экрана');
  await page.setInputFiles('input[name=file]', [pdf, png]);
  await Promise.all([page.waitForURL(/\/me$/), page.click('#report-form button')]);
  await review.reload();
  if ((await review.locator('li.report').count()) !== 2) fail('the teacher does not see both hand-ins');
  await Promise.all([review.waitForURL(/\/teacher\/student/), review.click('button[value=accept]')]);
  await page.reload();
  await expectText(page, 'принят');
  const [report] = await Promise.all([page.waitForEvent('download'), page.click('#reports a >> nth=1')]);
  if (report.suggestedFilename() !== 'экран.png') fail(`the report's file downloads as ${report.suggestedFilename()}`);
  await page.screenshot({ path: path.join(out, 'student-report.png'), fullPage: true });
  await table.reload();
  if ((await table.locator('td.report-state', { hasText: 'принят' }).count()) !== 1) fail('the table shows no report accepted');
  const [all] = await Promise.all([table.waitForEvent('download'), table.click('a[href="/teacher/reports.zip"]')]);
  const allZip = path.join(out, 'reports.zip');
  await all.saveAs(allZip);
  const listed = execFileSync('unzip', ['-Z1', allZip], { encoding: 'utf8' }).trim().split('\n').sort();
  const folder = listed[0].split('/')[0];
  if (!folder.startsWith(`${number} `)) fail(`the student's folder is named ${folder}`);
  const expected = [`${folder}/отчёт.pdf`, `${folder}/экран.png`, 'reports.csv'];
  if (listed.length !== 4 || !expected.every((name) => listed.includes(name)) ||
      !listed.some((name) => name.startsWith(`${folder}/прежние/`) && name.endsWith('/отчёт.pdf'))) {
    fail(`«Скачать все отчёты» holds ${JSON.stringify(listed)}`);
  }
  console.log('a report was handed in, returned with a comment, handed in again and accepted; the zip holds both');

  // A deadline it cannot read is said beside the box, what was typed kept.
  await table.fill('input[name=until]', 'завтра');
  await table.click('form[action="/teacher/deadline"] button');
  await expectText(table, 'Срок «завтра» не прочитан');
  if (await table.inputValue('input[name=until]') !== 'завтра') fail('the mistyped deadline is not kept in its box');

  // The table refreshes its live part every 20 s, even on the refused
  // form's page; what is being typed and the focus stay.
  const refreshed = async (what) => {
    await table.evaluate(() => { document.getElementById('live').dataset.old = '1'; });
    await table.waitForFunction(() => document.getElementById('live').dataset.old === undefined, null,
                                { timeout: 30000 })
      .catch(() => fail(`the teacher's table did not refresh within 30 s (${what})`));
  };
  await table.fill('input[name=until]', '2026-12-25 14');
  await table.evaluate(() => { window.stillTheSamePage = true; });
  await refreshed('while typing');
  const kept = await table.evaluate(() => ({
    value: document.querySelector('input[name=until]').value, focus: document.activeElement.name,
    same: window.stillTheSamePage === true, status: document.getElementById('refresh-status').textContent,
  }));
  if (kept.value !== '2026-12-25 14' || kept.focus !== 'until' || !kept.same || kept.status !== '') {
    fail(`after a refresh the typing is ${JSON.stringify(kept)}`);
  }
  console.log('the teacher\'s table refreshed its rows; the box kept what was typed, and the focus');
  // A link in the rows, reached by the keyboard, keeps the focus through a refresh.
  const link = `a[href="/teacher/student?number=${number}"]`;
  await table.focus(link);
  await refreshed('a link focused');
  const focusedLink = await table.evaluate(() => document.activeElement.getAttribute('href'));
  if (focusedLink !== `/teacher/student?number=${number}`) fail(`after a refresh the focus is on ${focusedLink}`);
  console.log('a focused link in the rows is focused again after a refresh');

  // The server out of reach: the page says so and goes on trying.
  await table.route(`${url}teacher`, (route) => route.abort('internetdisconnected'));
  await table.waitForFunction(() => document.getElementById('refresh-status').textContent.startsWith('Сервер не отвечает с'),
                              null, { timeout: 30000 })
    .catch(() => fail('the table does not say that the server cannot be reached'));
  if (!(await table.isVisible('#refresh-status'))) fail('the unreachable server is said where nobody sees it');
  await table.unroute(`${url}teacher`);
  await refreshed('once the server answers again');
  if ((await table.textContent('#refresh-status')) !== '' || await table.inputValue('input[name=until]') !== '2026-12-25 14') {
    fail('the table does not recover once the server answers');
  }
  console.log('the table says when the server cannot be reached, and refreshes again when it can');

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
  // A deadline in the past asks first.
  await table.fill('input[name=until]', '01.01.2000 00:00');
  await table.click('form[action="/teacher/deadline"] button');
  await expectText(table, 'Срок 2000-01-01 00:00:00');
  await expectText(table, 'уже прошёл');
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

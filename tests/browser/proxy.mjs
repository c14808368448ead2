// Two courses behind the proxy in one Chromium: a student of each signs
// in, in one browser context, downloads, hands in a wrong and the right
// password, and both stay signed in; one hands in a report and downloads
// it again; the teacher of one signs in through the proxy, sees the public
// address and its QR code, and downloads every report.
// Usage: node proxy.mjs PUBLIC PORT TOKEN WHO_A CODE_A PASSWORD_A WHO_B CODE_B PASSWORD_B
import { execFileSync } from 'node:child_process';
import { TIMEOUT_MS, expectQrShown, expectText, fail, launchChromium } from './common.mjs';

const [publicUrl, port, token, ...students] = process.argv.slice(2);
const courses = [
  { url: `${publicUrl}7a/`, who: students[0], code: students[1], password: students[2] },
  { url: `${publicUrl}7b/`, who: students[3], code: students[4], password: students[5] },
];

// dept.example is the proxy on loopback; its certificate is the test's own.
const browser = await launchChromium([`--host-resolver-rules=MAP dept.example:${port} 127.0.0.1:${port}`]);
try {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, acceptDownloads: true, locale: 'ru-RU',
                                             viewport: { width: 420, height: 720 } });
  context.setDefaultTimeout(TIMEOUT_MS);
  const pages = [];
  for (const course of courses) {
    const page = await context.newPage();
    await page.goto(course.url);
    await page.fill('input[name=who]', course.who);
    await page.fill('input[name=code]', course.code);
    await Promise.all([page.waitForURL(`${course.url}me`), page.click('button[type=submit]')]);
    const style = await page.$eval('link[rel=stylesheet]', (link) => link.sheet !== null);
    if (!style) fail(`the style sheet of ${course.url} is not applied`);
    pages.push(page);
  }
  for (const [i, course] of courses.entries()) {
    const page = pages[i];
    await page.reload();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[download]')]);
    if (download.url() !== `${course.url}me/Tamrel1.zip`) fail(`the download is at ${download.url()}`);
    if (await download.failure()) fail(`the download of ${course.url} failed: ${await download.failure()}`);
    await page.fill('input[name=password]', 'wrong');
    await page.click('form[method=post] button[type=submit] >> nth=0');
    await expectText(page, 'Неверно.');
    await page.fill('input[name=password]', course.password);
    await page.click('form[method=post] button[type=submit] >> nth=0');
    await expectText(page, 'Верно! Пароль принят.');
  }
  // Each course's session outlived the other's sign-in, download and hand-ins.
  for (const [i, course] of courses.entries()) {
    await pages[i].goto(`${course.url}me`);
    if (pages[i].url() !== `${course.url}me`) fail(`the student of ${course.url} was signed out: ${pages[i].url()}`);
    await expectText(pages[i], 'Решено:');
  }
  // A report through the proxy: the form posts under the course's path, and
  // its file downloads from there; nginx takes a body of the reports' size.
  const student = pages[0];
  const pdf = { name: 'отчёт.pdf', mimeType: 'application/pdf',
                buffer: Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(64 * 1024, 0x20), Buffer.from('%%EOF\n')]) };
  await student.setInputFiles('input[name=file]', pdf);
  await Promise.all([student.waitForURL(`${courses[0].url}me`), student.click('#report-form button')]);
  await expectText(student, 'отчёт.pdf');
  const [report] = await Promise.all([student.waitForEvent('download'), student.click('#reports a[download]')]);
  if (!report.url().startsWith(`${courses[0].url}report?file=`)) fail(`the report downloads from ${report.url()}`);
  if (await report.failure()) fail(`the report's download through the proxy failed: ${await report.failure()}`);
  if (report.suggestedFilename() !== pdf.name) fail(`the report downloads as ${report.suggestedFilename()}`);
  console.log('a report is handed in under the course\'s path and downloads from there');

  const cookies = await context.cookies();
  for (const cookie of cookies) {
    if (!cookie.secure || !cookie.httpOnly || cookie.sameSite !== 'Strict' || !cookie.path.startsWith('/tamrel/7')) {
      fail(`a cookie is not the course's: ${JSON.stringify(cookie)}`);
    }
  }
  if (new Set(cookies.map((cookie) => cookie.name)).size !== 2) fail(`not two courses' cookies: ${JSON.stringify(cookies)}`);
  console.log('one browser is signed in to both courses, each cookie Secure under its path');

  const teacher = await context.newPage();
  await teacher.goto(`${courses[0].url}teacher`);
  await teacher.fill('input[name=token]', token);
  await Promise.all([teacher.waitForURL(`${courses[0].url}teacher`), teacher.click('button[type=submit]')]);
  await expectText(teacher, courses[0].url);
  await expectQrShown(teacher, 'img[src$="qr.svg"]');
  const [grades] = await Promise.all([teacher.waitForEvent('download'), teacher.click('a[href$="grades.csv"]')]);
  if (await grades.failure()) fail(`the grades through the proxy: ${await grades.failure()}`);
  const [zip] = await Promise.all([teacher.waitForEvent('download'), teacher.click('a[href$="reports.zip"]')]);
  if (await zip.failure()) fail(`every report through the proxy: ${await zip.failure()}`);
  await zip.saveAs('reports.zip');
  const listed = execFileSync('unzip', ['-Z1', 'reports.zip'], { encoding: 'utf8' });
  if (!listed.includes('/отчёт.pdf')) fail(`«Скачать все отчёты» through the proxy holds ${listed}`);
  for (const at of ['teacher', 'teacher/board', 'teacher/slips', 'scoreboard', 'join',
                    `teacher/student?number=${courses[0].who}`]) {
    const answer = await teacher.goto(`${courses[0].url}${at}`);
    if (![200, 404].includes(answer.status())) fail(`${at} through the proxy answers ${answer.status()}`);
    const outside = await teacher.$$eval('a[href], img[src], form[action], link[href]', (all) =>
      all.map((e) => e.getAttribute('href') || e.getAttribute('src') || e.getAttribute('action'))
        .filter((at) => !at.startsWith('/tamrel/7a/') && !at.startsWith('https://dept.example')));
    if (outside.length > 0) fail(`${at} links outside the course: ${outside.join(', ')}`);
  }
  if ((await teacher.locator('li.report').count()) !== 1) fail('the teacher does not see the report through the proxy');
  console.log('the teacher signs in through the proxy, sees the public address and its QR code, and every report');
} finally {
  await browser.close();
}

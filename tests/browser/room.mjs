// The lesson of 31 as the room sees it, in a real headless Chromium: the
// wall's board (no names) and the teacher's detailed one at 1280×720,
// 1366×768 and 1920×1080, no tile cut, /join's code on
// small screens, 30 students doing what a class does (some solve, some try,
// one is stuck, one hands in a neighbour's password, one only signs in, one
// mistypes their code), a
// phone's page, a new code confirmed, one student added late after the
// deadline, the slips' print, dropped sessions, and the board of a class of
// 100. Screenshots for the README.
// Every screen from 1024×768 to 3840×2160, full and windowed, for 12, 30
// and 100 students; axe-core on every page.
// Usage: node room.mjs URL TOKEN SET URL100 TOKEN100 OUT_DIR TOOL TEMPLATE URL12 TOKEN12
import { request } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { expectAccessible, expectText, fail, launchChromium, printedCode, signInSoon, teacherSignedIn } from './common.mjs';

const [url, token, set, url100, token100, out, tool, template, url12, token12] = process.argv.slice(2);
const PROJECTOR = { width: 1280, height: 720 };
const FULL_HD = { width: 1920, height: 1080 };
// The screens a classroom's projector has, as a browser's window fills them.
const SCREENS = [PROJECTOR, { width: 1366, height: 768 }, FULL_HD];
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
// Every screen a classroom's projector or wall has, full and as a window
// (the screen less 130 px of bars).
const WALL_SCREENS = [[1024, 768], [1280, 720], [1366, 768], [1920, 1080], [3840, 2160]]
  .flatMap(([width, height]) => [{ width, height }, { width, height: height - 130 }]);
// Type as slides have it, from the back of a room: px ÷ screen height × 540.
const TILE_PT = 18;
const ADDRESS_PT = 24;

// The key: number, password, student and code of each, in order.
function readKey(folder) {
  const lines = fs.readFileSync(path.join(folder, 'answers.csv'), 'utf8').replace(/^\uFEFF/, '').trim().split('\n');
  return lines.slice(1).map((line) => {
    const [number, password, , , student, id, code] = line.trim().split(',');
    return { number, password, student, id, code };
  });
}

// "YYYY-MM-DD HH:MM" in this machine's zone, as the teacher types it.
function localMinute(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`;
}

function formValue(html, name) {
  const match = new RegExp(`name="${name}" value="([^"]*)"`).exec(html);
  if (!match) fail(`no ${name} in: ${html}`);
  return match[1];
}

// A student's own browser without a window: the same requests a page sends.
async function studentSignedIn(row) {
  const api = await request.newContext({ baseURL: url, extraHTTPHeaders: { 'Accept-Language': 'ru-RU' } });
  const signedIn = await api.post('/signin', { form: { who: row.number, code: row.code }, maxRedirects: 0 });
  if (signedIn.status() !== 303) fail(`${row.number} does not sign in: ${signedIn.status()} ${await signedIn.text()}`);
  return api;
}

async function handIn(api, password) {
  const page = await (await api.get('/me')).text();
  return api.post('/me/answer', {
    form: { csrf: formValue(page, 'csrf'), nonce: formValue(page, 'nonce'), password },
  });
}

// Every tile inside the viewport, its words inside the tile, nothing to scroll.
async function expectBoardFits(page, tiles, what) {
  const seen = await page.evaluate(() => {
    const inside = (inner, outer) => inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5 &&
      inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
    const view = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const all = [...document.querySelectorAll('.tile')];
    const outside = all.filter((tile) => !inside(tile.getBoundingClientRect(), view));
    // Cut where its box holds more than it shows: clipped, clamped or ended with "…".
    const overflows = (box) => box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1;
    const cut = all.filter((tile) => overflows(tile) || [...tile.children].some((part) =>
      overflows(part) || !inside(part.getBoundingClientRect(), tile.getBoundingClientRect())));
    const qr = document.querySelector('img.qr');
    const pt = (selector) => {
      const found = document.querySelector(selector);
      return found === null ? 0 : parseFloat(getComputedStyle(found).fontSize) / innerHeight * 540;
    };
    return {
      pt: { tile: pt('.tile .state'), address: pt('.side .address'), countdown: pt('#countdown') },
      tiles: all.length,
      outside: outside.map((tile) => tile.textContent),
      cut: cut.map((tile) => tile.textContent),
      scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      view: [innerWidth, innerHeight],
      font: parseFloat(getComputedStyle(all[0]).fontSize),
      qr: qr !== null && inside(qr.getBoundingClientRect(), view) && qr.getBoundingClientRect().width > 100,
    };
  });
  if (seen.tiles !== tiles) fail(`${what}: ${seen.tiles} tiles, not ${tiles}`);
  if (seen.outside.length > 0) fail(`${what}: tiles outside the viewport: ${seen.outside.join(' | ')}`);
  if (seen.cut.length > 0) fail(`${what}: words cut off in tiles: ${seen.cut.join(' | ')}`);
  if (seen.scroll[0] > seen.view[0] || seen.scroll[1] > seen.view[1]) {
    fail(`${what}: the page is ${seen.scroll} in a viewport of ${seen.view}`);
  }
  if (!seen.qr) fail(`${what}: the class address's QR code is not wholly on the screen`);
  console.log(`${what}: ${tiles} tiles fit, text ${seen.font} px (${seen.pt.tile.toFixed(1)} pt), address ` +
              `${seen.pt.address.toFixed(1)} pt, countdown ${seen.pt.countdown.toFixed(1)} pt`);
  return seen;
}

// The wall's board at every screen: nothing cut; with 30 students or fewer
// the tiles' text, the address and the countdown read from the back.
async function expectWallFits(page, tiles, what) {
  for (const screen of WALL_SCREENS) {
    await page.setViewportSize(screen);
    const { pt } = await expectBoardFits(page, tiles, `${what} at ${screen.width}×${screen.height}`);
    if (tiles <= 30 && pt.tile < TILE_PT) fail(`${what} at ${screen.width}×${screen.height}: the tiles' text is ${pt.tile} pt`);
    if (pt.address < ADDRESS_PT) fail(`${what} at ${screen.width}×${screen.height}: the address is ${pt.address} pt`);
    if (pt.countdown !== 0 && pt.countdown <= pt.tile) fail(`${what}: the countdown (${pt.countdown} pt) is no larger than the tiles`);
  }
}

// The teacher's table on a 1280×800 screen: nothing to scroll sideways,
// every column's heading, the totals and the QR code on the screen.
const LAPTOP = { width: 1280, height: 800 };
async function expectTableFits(page, what) {
  await page.setViewportSize(LAPTOP);
  await page.goto(`${url}teacher`);
  const seen = await page.evaluate(() => {
    const on = (box) => box.left >= 0 && box.right <= innerWidth + 0.5 && box.top >= 0 && box.bottom <= innerHeight + 0.5;
    const headings = [...document.querySelectorAll('table th')];
    return {
      width: document.documentElement.scrollWidth,
      off: headings.filter((th) => !on(th.getBoundingClientRect())).map((th) => th.textContent),
      qr: [...document.querySelectorAll('img')].filter((img) => img.src.endsWith('/qr.svg')).every((img) => on(img.getBoundingClientRect())),
    };
  });
  if (seen.width > LAPTOP.width || seen.off.length > 0 || !seen.qr) {
    fail(`${what}: the teacher's table at 1280×800 is ${seen.width} px wide, off the screen: ${seen.off.join(', ')}` +
         `${seen.qr ? '' : ', the QR code'}`);
  }
  console.log(`${what}: the teacher's table fits 1280×800 (${seen.width} px wide)`);
}

async function tileText(page, number) {
  return (await page.textContent(`a.tile[href$="number=${number}"]`)).trim();
}

// The board for the wall: numbers, states, the totals; no name, no mark about anyone.
async function expectNobodyNamed(page, key, what) {
  const shown = await page.textContent('body');
  const named = key.filter((row) => shown.includes(row.student)).map((row) => row.student);
  const marked = ['застрял', 'чужой', 'сдал', 'неверн', 'ждёт', 'вошёл'].filter((word) => shown.includes(word));
  if (named.length > 0 || marked.length > 0) fail(`${what} shows ${[...named, ...marked].join(', ')}: ${shown}`);
}

async function expectTile(page, number, ...words) {
  const text = await tileText(page, number);
  for (const word of words) {
    if (!text.includes(word)) fail(`the tile of ${number} says "${text}", without "${word}"`);
  }
}

const key = readKey(set);
const browser = await launchChromium();
try {
  // Before the lesson: the teacher signs in on the projector and sets the deadline.
  const { context: teacher, page: table } = await teacherSignedIn(browser, url, token, PROJECTOR);
  await table.fill('input[name=until]', localMinute(new Date(Date.now() + 15 * 60 * 1000)));
  await Promise.all([table.waitForURL(/\/teacher$/), table.click('form[action="/teacher/deadline"] button')]);
  await expectTableFits(table, 'at the start');
  await table.setViewportSize(PROJECTOR);

  // /join on small projectors: the code wholly on the screen.
  const join = await teacher.newPage();
  for (const viewport of [{ width: 1280, height: 680 }, { width: 1024, height: 768 }]) {
    await join.setViewportSize(viewport);
    await join.goto(`${url}join`);
    const box = await join.$eval('img.qr-big', (img) => {
      const r = img.getBoundingClientRect();
      return { top: r.top, left: r.left, bottom: r.bottom, right: r.right, width: r.width };
    });
    if (box.top < 0 || box.left < 0 || box.bottom > viewport.height || box.right > viewport.width || box.width < 200) {
      fail(`/join's QR code at ${viewport.width}×${viewport.height} is at ${JSON.stringify(box)}`);
    }
    console.log(`/join at ${viewport.width}×${viewport.height}: the QR code is ${Math.round(box.width)} px, on the screen`);
  }

  // The class: 1–20 download, 1–5 solve, 6–10 try once, 11 hands in 12's
  // password, 13 is held back by the limit, 21 only signs in.
  const students = [];
  for (let i = 0; i < 21; ++i) {
    students.push(await studentSignedIn(key[i]));
    if (i < 20) await students[i].get('/me/Tamrel1.zip');
  }
  for (let i = 0; i < 5; ++i) await handIn(students[i], key[i].password);
  for (let i = 5; i < 10; ++i) await handIn(students[i], 'AAAAA');
  await handIn(students[10], key[11].password);
  for (let i = 0; i < 5; ++i) await handIn(students[12], `wrong${i}`);
  const held = await handIn(students[12], 'wrong5');
  if (held.status() !== 429) fail(`a sixth wrong hand-in in a minute got ${held.status()}`);
  const heldRight = await handIn(students[12], key[12].password);
  if (heldRight.status() !== 429) fail(`the right password while held back got ${heldRight.status()}`);
  // 16 mistypes their code twice on the classroom's PC.
  const pc = await (await browser.newContext({ locale: 'ru-RU' })).newPage();
  for (const typo of ['AAA AAA AAA', 'BBB BBB BBB']) {
    await pc.goto(url);
    await pc.fill('input[name=who]', key[15].number);
    await pc.fill('input[name=code]', typo);
    await pc.click('button[type=submit]');
    await expectText(pc, 'Неверный номер или код.');
  }

  const laptop = await teacher.newPage();
  await expectTableFits(laptop, 'mid-lesson');
  // The board on the projector: numbers and states only, at each size a
  // projector has; the detailed one on the teacher's screen names them.
  const board = await teacher.newPage();
  await board.goto(`${url}teacher`);
  await Promise.all([board.waitForURL(/\/teacher\/board$/), board.click('text=Табло для проектора (без имён)')]);
  await expectWallFits(board, 30, 'the wall\'s board');
  const fonts = [];
  for (const screen of [PROJECTOR, FULL_HD]) {
    await board.setViewportSize(screen);
    fonts.push((await expectBoardFits(board, 30, `the wall's board at ${screen.width}×${screen.height}`)).font);
  }
  if (!(fonts[1] > fonts[0] * 1.3)) fail(`the text is ${fonts[1]} px at 1920×1080 and ${fonts[0]} px at 1280×720`);
  await expectNobodyNamed(board, key, 'the wall\'s board');
  if ((await board.textContent('h1')).trim() !== 'Табло') fail(`the wall's board is headed ${await board.textContent('h1')}`);
  const wallState = await board.textContent(`.tile:has(b:text-is("${key[12].number}")) .state`);
  if (wallState !== 'пробует') fail(`the wall says "${wallState}" of the one held back`);
  await board.screenshot({ path: path.join(out, 'board-projector.png') });
  await board.goto(`${url}teacher/board/detailed`);
  for (const screen of SCREENS) {
    await board.setViewportSize(screen);
    await expectBoardFits(board, 30, `the detailed board at ${screen.width}×${screen.height}`);
  }
  await board.setViewportSize(PROJECTOR);
  await expectTile(board, key[0].number, key[0].student, 'решил');
  await expectTile(board, key[5].number, 'пробует');
  await expectTile(board, key[10].number, 'пробует', `чужой пароль: ${key[11].number}`);
  await expectTile(board, key[11].number, 'скачал', `его пароль сдал ${key[10].number}`);
  await expectTile(board, key[12].number, 'застрял', 'ждёт');
  await expectTile(board, key[15].number, 'скачал');
  await expectTile(board, key[20].number, 'не начал', 'вошёл, не скачал');
  await expectTile(board, key[25].number, 'не начал');
  const countdown = (await board.textContent('#countdown')).trim();
  // Set 15 minutes ahead to the minute, some minutes ago on a loaded machine.
  if (!/^осталось 1[0-5] мин$/.test(countdown)) fail(`the countdown says "${countdown}"`);
  const colours = await board.$$eval('.tile', (tiles) => new Set(tiles.map((t) => getComputedStyle(t).backgroundColor)).size);
  if (colours < 5) fail(`the board's six states show in ${colours} colours`);

  // axe-core on every page, mid-lesson, every state on the boards: the
  // teacher's, a form refused or to confirm, a wrong method's, the student's
  // and the sign-in pages, the closed scoreboard.
  const { context: auditor, page: audit } = await teacherSignedIn(browser, url, token, PROJECTOR, { bypassCSP: true });
  for (const [what, address] of [
    ['the teacher\'s table', 'teacher'], ['the wall\'s board', 'teacher/board'],
    ['the detailed board', 'teacher/board/detailed'], ['a student\'s attempts', `teacher/student?number=${key[10].number}`],
    ['a new code to confirm', `teacher/code?number=${key[20].number}`], ['the slips', 'teacher/slips'],
    ['/join', 'join'], ['the closed scoreboard', 'scoreboard'], ['a wrong method', 'teacher/deadline']]) {
    await audit.goto(`${url}${address}`);
    await expectAccessible(audit, what);
  }
  for (const [what, typed] of [['a deadline refused', 'завтра'], ['a past deadline to confirm', '01.01.2000 00:00']]) {
    await audit.goto(`${url}teacher`);
    await audit.fill('input[name=until]', typed);
    await audit.click('form[action="/teacher/deadline"] button');
    await expectText(audit, typed === 'завтра' ? 'не прочитан' : 'уже прошёл');
    await expectAccessible(audit, what);
  }
  const visitor = await (await browser.newContext({ locale: 'ru-RU', bypassCSP: true })).newPage();
  for (const [what, address] of [['the student\'s sign-in', ''], ['the teacher\'s sign-in', 'teacher']]) {
    await visitor.goto(`${url}${address}`);
    await expectAccessible(visitor, what);
  }
  await visitor.goto(url);
  await visitor.fill('input[name=who]', key[5].number);
  await visitor.fill('input[name=code]', 'CCC CCC CCC');
  await visitor.click('button[type=submit]');
  await expectText(visitor, 'Неверный номер или код.');
  await expectAccessible(visitor, 'a sign-in refused');
  const tried = await signInSoon(browser, url, key[5].number, key[5].code, 'a student', { bypassCSP: true });
  await tried.fill('input[name=password]', 'BBBBB');
  await tried.click('form[action="/me/answer"] button');
  await expectText(tried, 'Неверно.');
  await expectAccessible(tried, 'the student\'s page, a wrong answer said');

  // The public scoreboard, in its own form: numbers and states, no names.
  await board.setViewportSize(PROJECTOR);
  await table.reload();
  await Promise.all([table.waitForURL(/\/teacher$/), table.click('form[action="/teacher/scoreboard"] button')]);
  const room = await browser.newContext({ locale: 'ru-RU', viewport: PROJECTOR });
  const scoreboard = await room.newPage();
  await scoreboard.goto(`${url}scoreboard`);
  await expectBoardFits(scoreboard, 30, 'the public scoreboard at 1280×720');
  const publicTiles = await scoreboard.$$eval('div.tile', (tiles) => tiles.length);
  const shown = await scoreboard.textContent('body');
  if (publicTiles !== 30 || shown.includes(key[0].student) || shown.includes('застрял')) {
    fail(`the public scoreboard has ${publicTiles} tiles and says: ${shown}`);
  }
  await audit.goto(`${url}scoreboard`);
  await expectAccessible(audit, 'the public scoreboard');
  await auditor.close();

  // The table names the state too; whose password it was is on both
  // students' pages and in the grades.
  await table.reload();
  const state = await table.textContent(`tr:has(a[href$="number=${key[12].number}"]) td.state`);
  if (!state.startsWith('застрял')) fail(`the table says "${state}" of ${key[12].number}`);
  await table.goto(`${url}teacher/student?number=${key[10].number}`);
  await expectText(table, `неверно: пароль ученика ${key[11].number} — ${key[11].student}`);
  await table.goto(`${url}teacher/student?number=${key[11].number}`);
  await expectText(table, 'Пароль этого ученика сдали другие');
  await expectText(table, `${key[10].number} — ${key[10].student}`);
  await table.goto(`${url}teacher/student?number=${key[12].number}`);
  await expectText(table, 'Верный пароль, задержанный лимитом');
  if (await table.locator('#held li').count() !== 1) fail(`the held right password shows ${await table.locator('#held li').count()} times`);
  await table.goto(`${url}teacher/student?number=${key[15].number}`);
  await expectText(table, '2 за последний час');
  const failures = await table.$$eval('#failures tbody tr', (rows) => rows.map((r) => r.textContent));
  if (failures.length !== 2 || !failures.every((f) => /\d\d:\d\d:\d\d .*\d+\.\d+\.\d+\.\d+/.test(f))) {
    fail(`the failed sign-ins of ${key[15].number} show as ${JSON.stringify(failures)}`);
  }
  const grades = await (await teacher.request.get(`${url}teacher/grades.csv`)).text();
  const row = grades.split('\n').find((line) => line.startsWith(`${key[10].number},`));
  if (!row || !row.endsWith(`,${key[11].number} — ${key[11].student},none,`) || !row.includes(',wrong,')) {
    fail(`the grades say of ${key[10].number}: ${row}`);
  }
  console.log(`${key[10].number} handed in ${key[11].number}'s password: wrong, and the teacher sees whose`);

  // A phone: it says the program is for the PC; a wrong answer looks
  // different from a right one and repeats what was typed.
  const phone = await signInSoon(browser, url, key[13].number, key[13].code, 'a phone', PHONE);
  if (!(await phone.isVisible('#for-the-pc'))) fail('the phone is not told that the program is for the PC');
  const before = await phone.evaluate(() => document.querySelector('#for-the-pc')
    .compareDocumentPosition(document.querySelector('a[href="/me/Tamrel1.zip"]')) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (!before) fail('the download link comes before «the program runs on a Windows PC»');
  const box = await phone.$eval('input[name=password]', (input) =>
    ['autocapitalize', 'autocorrect', 'spellcheck'].map((name) => `${name}=${input.getAttribute(name)}`).join(' '));
  if (box !== 'autocapitalize=off autocorrect=off spellcheck=false') fail(`the password box on a phone: ${box}`);
  await phone.fill('input[name=password]', 'csh2G<');
  await phone.click('form[action="/me/answer"] button');
  await expectText(phone, 'Вы ввели: «csh2G<»');
  await expectText(phone, 'Большие и маленькие буквы различаются');
  await phone.screenshot({ path: path.join(out, 'student-phone.png'), fullPage: true });
  const look = (m) => ({ kind: m.className, colour: getComputedStyle(m).backgroundColor });
  const wrongLook = await phone.$eval('.message', look);
  await phone.fill('input[name=password]', key[13].password);
  await phone.click('form[action="/me/answer"] button');
  await expectText(phone, 'Верно!');
  const rightLook = await phone.$eval('.message', look);
  if (wrongLook.kind !== 'message wrong' || rightLook.kind !== 'message right' ||
      wrongLook.colour === rightLook.colour) {
    fail(`a wrong answer looks like ${JSON.stringify(wrongLook)}, a right one like ${JSON.stringify(rightLook)}`);
  }

  // A new code for 21, confirmed on a page of its own; their old session ends.
  await table.goto(`${url}teacher/student?number=${key[20].number}`);
  if (await table.locator('form[action="/teacher/code"]').count() !== 0) fail('a new code in one click');
  await Promise.all([table.waitForURL(/\/teacher\/code\?/), table.click('#new-code-link')]);
  await expectText(table, 'Дать новый код?');
  await Promise.all([table.waitForURL(new RegExp(`/teacher/student\\?number=${key[20].number}$`)),
                     table.click('form[action="/teacher/code"] button')]);
  const given = (await table.textContent('#new-code code')).trim();
  await table.reload();
  const again = (await table.textContent('#new-code code')).trim();
  if (again !== given || table.url().includes(given.replace(/ /g, ''))) {
    fail(`the new code ${given} shows as ${again} after a reload, at ${table.url()}`);
  }
  const signedInWithIt = await studentSignedIn({ number: key[20].number, code: given });
  await signedInWithIt.dispose();
  console.log('a new code shows on the student\'s page, the same after a reload, and signs in');
  const ended = await (await students[20].get('/me')).text();
  if (!ended.includes('учитель дал вам новый код') || ended.includes('устройств') || !ended.includes('action="/signin"')) {
    fail(`the old code's session gets: ${ended}`);
  }

  // The one who came late: added while it serves, after the deadline.
  const added = execFileSync(tool, ['add', '--set', set, '--name', 'Новиков Олег', '--id', '131',
                                    '--template', template], { encoding: 'utf8' });
  const passed = new Date(Date.now() - 60 * 1000);
  await table.goto(`${url}teacher`);
  await table.fill('input[name=until]', localMinute(passed));
  await table.click('form[action="/teacher/deadline"] button');
  await expectText(table, 'уже прошёл');
  await Promise.all([table.waitForURL(/\/teacher$/), table.click('form[action="/teacher/deadline"] button')]);
  const late = await signInSoon(browser, url, '131', printedCode(added), 'the added student', PHONE);
  const notice = (await late.textContent('#closed')).trim();
  if (!notice.startsWith(`Срок сдачи прошёл: ${localMinute(passed)}:00 `)) fail(`the deadline's notice: ${notice}`);
  const order = await late.evaluate(() => document.querySelector('#closed')
    .compareDocumentPosition(document.querySelector('form[action="/me/answer"]')) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (!order) fail('the deadline\'s notice is not before the form');
  const lateKey = readKey(set).find((r) => r.id === '131');
  await late.fill('input[name=password]', lateKey.password);
  await late.click('form[action="/me/answer"] button');
  await expectText(late, '(после срока)');
  if (!/Решено: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d /.test(await late.textContent('#done'))) fail('no seconds in the time solved');
  await board.reload();
  await expectBoardFits(board, 31, 'the board of 31 at 1280×720');
  await expectTile(board, lateKey.number, 'Новиков Олег', 'после срока');
  const passedAt = (await board.textContent('#countdown')).trim();
  if (passedAt !== `срок прошёл в ${localMinute(passed).slice(11)}`) fail(`after the deadline the countdown says "${passedAt}"`);
  console.log('the late student is on the board, solved after the deadline');
  // The wall's board with every state, «после срока» the longest word, at each size.
  await board.goto(`${url}teacher/board`);
  await expectWallFits(board, 31, 'the wall\'s board of 31 after the deadline');
  await expectNobodyNamed(board, readKey(set), 'the wall\'s board after the deadline');
  await expectTableFits(laptop, 'after the deadline');
  await board.goto(`${url}teacher/board/detailed`);
  await board.setViewportSize(PROJECTOR);

  // The slips: twelve to an A4 page, as the browser prints them; one student's alone.
  const slips = await teacher.newPage();
  const pages = async (address) => {
    await slips.goto(address);
    const pdf = (await slips.pdf({ preferCSSPageSize: true })).toString('latin1');
    return (pdf.match(/\/Type\s*\/Page(?![s\w])/g) || []).length;
  };
  const all = await pages(`${url}teacher/slips`);
  if (all !== 3) fail(`the slips of 31 print on ${all} pages, not 3`);
  const one = await pages(`${url}teacher/slips?number=${key[4].number}`);
  if (one !== 1 || (await slips.locator('.slip').count()) !== 1) fail(`one student's slip prints on ${one} pages`);
  await slips.goto(`${url}teacher/slips`);
  await slips.emulateMedia({ media: 'print' });
  await slips.setViewportSize({ width: 794, height: 1123 });
  await slips.screenshot({ path: path.join(out, 'slips.png') });
  console.log('the slips of 31 print on 3 A4 pages; a lost one on 1');

  // Eight more sign-ins of the teacher: the board's session is the oldest and ends.
  for (let i = 0; i < 8; ++i) {
    const other = await request.newContext({ baseURL: url });
    const signedIn = await other.post('/teacher/signin', { form: { token }, maxRedirects: 0 });
    if (signedIn.status() !== 303) fail(`teacher's sign-in ${i + 2}: ${signedIn.status()}`);
  }
  const dropped = await board.reload();
  if (dropped.status() !== 403) fail(`a dropped session's board answers ${dropped.status()}`);
  await expectText(board, 'Сеанс учителя закончился: 9-й вход учителя закрыл самый старый, этот.');
  if (await board.locator('form[action="/teacher/signin"]').count() !== 1) fail('no sign-in form for a dropped session');
  console.log('a dropped teacher\'s session gets the sign-in page, saying why');

  // A class of 100 and one of 12 on every screen; the detailed board of 100 on a Full HD one.
  const { page: big } = await teacherSignedIn(browser, url100, token100, FULL_HD);
  await big.goto(`${url100}teacher/board/detailed`);
  await expectBoardFits(big, 100, 'the detailed board of 100 at 1920×1080');
  await big.goto(`${url100}teacher/board`);
  await expectWallFits(big, 100, 'the wall\'s board of 100');
  const { page: small } = await teacherSignedIn(browser, url12, token12, FULL_HD);
  await small.goto(`${url12}teacher/board`);
  await expectWallFits(small, 12, 'the wall\'s board of 12');
} finally {
  await browser.close();
}

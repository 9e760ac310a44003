// Drives the gateway's own console page in headless Chromium. With a client password: the
// redirect keeps the person's query, one password prompt (the page's own), the canvas shows
// the simulator's frame, scaling follows the menu and the address, keys, combinations and
// typed text reach the BMC, each power action asks first, and watch only sends nothing.
// With accounts (MODE=accounts): one log-in on the gateway's page and no second prompt, the
// person's role decides what the page offers and sends, log-out ends the console.
// Usage: node console_check.js URL PASSWORD REF.ppm MEAN PEAK
// SIMLOG is the simulator's log; MODE=nopower (a gateway with --no-power), canvas (only up
// to the frame, as over TLS) or accounts (ACCOUNTS names them). Exit status 0 when all
// worked, 77 when Chromium cannot start.
'use strict';
const { launch, readPpm, sleep, canvasMatches, SimLog, steps } = require('./browser_lib.js');

const [url, password, refFile, maxMean, maxPeak] = process.argv.slice(2);
const mode = process.env.MODE || 'full';
const sim = new SimLog(process.env.SIMLOG);
const step = steps();
const canvas = '#corvane_screen canvas';

// Opens the page at `query` in `where` (the browser or a context of its own) and logs in
// once: with the client password in the page's own dialog, or with `account` ({name,
// password}) on the gateway's log-in page, after which no password is asked again. Waits
// for the role to be applied. `status` (an object) stands in for status.json when given.
async function open(where, query, { status, account } = {}) {
    const page = await where.newPage();
    const problems = [];
    page.on('response', r => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
    page.on('pageerror', e => problems.push(`error ${e.message}`));
    page.on('dialog', d => { problems.push(`browser dialog ${d.type()}`); d.dismiss(); });
    if (status) {
        await page.setRequestInterception(true);
        page.on('request', r => {
            if (new URL(r.url()).pathname.endsWith('/status.json'))
                r.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(status) });
            else r.continue();
        });
    }
    await page.setViewport({ width: 1000, height: 700 });
    await page.goto(url + query, { waitUntil: 'load', timeout: 15000 });
    if (account) {
        await page.waitForSelector('form input[name=name]', { timeout: 15000 });
        await page.type('input[name=name]', account.name);
        await page.type('input[name=password]', account.password);
        await Promise.all([page.waitForNavigation({ timeout: 15000 }), page.click('form button[type=submit]')]);
    } else {
        await page.waitForSelector('#corvane_password', { visible: true, timeout: 15000 });
        await page.type('#corvane_password', password);
        await page.keyboard.press('Enter');
    }
    try {
        await page.waitForFunction(() => /^Connected/.test(document.documentElement.dataset.state || ''),
            { timeout: 15000 });
    } catch (e) {
        const state = await page.evaluate(() => document.documentElement.dataset.state);
        throw new Error(`${url}${query}: not connected (${state}) ${problems.join(' ')}`);
    }
    if (account && await page.$('#corvane_password')) problems.push('a second password prompt');
    page.problems = problems;
    return page;
}

const shown = (page, id) => page.evaluate(i => {
    const e = document.getElementById(i);
    return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;
}, id);

// Clicks the canvas at picture position x,y and types there.
async function clickAndType(page, x, y, text) {
    const box = await (await page.$(canvas)).boundingBox();
    const w = await page.$eval(canvas, c => c.width);
    const s = box.width / w;
    await page.mouse.click(box.x + x * s + s / 2, box.y + y * s + s / 2);
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
}

// Waits until the BMC got `want` (a list) of kind since mark, or 3 s; what it got.
async function received(mark, kind, want) {
    let got = [];
    for (let i = 0; i < 30; i++) {
        got = sim.input(mark)[kind];
        if (got.length >= want.length) break;
        await sleep(100);
    }
    await sleep(200);  // nothing more comes after it
    return sim.input(mark)[kind];
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function menuItem(page, menu, item) {
    await page.click(`#${menu}_button`);
    await page.waitForSelector(`#${item}`, { visible: true, timeout: 3000 });
    await page.click(`#${item}`);
}

// Each power action asks first (action and host named, Cancel focused); only its own
// button sends, and sends what the gateway maps it to.
const powerCases = [
    { item: 'reset', verb: 'Reset', answer: 'Enter', sends: [] },
    { item: 'reset', verb: 'Reset', answer: 'Escape', sends: [] },
    { item: 'shutdown', verb: 'Shut down', answer: 'cancel', sends: [] },
    { item: 'reset', verb: 'Reset', answer: 'ok', sends: [2] },
    { item: 'shutdown', verb: 'Shut down', answer: 'ok', sends: [3] },
];

async function powerMenu(page) {
    for (const c of powerCases) {
        const mark = sim.mark();
        await menuItem(page, 'corvane_power', `corvane_power_${c.item}`);
        let dialog = null;
        try {
            await page.waitForSelector('#corvane_confirm', { visible: true, timeout: 3000 });
            dialog = await page.evaluate(() => ({
                question: document.getElementById('corvane_confirm_title').textContent,
                ok: document.getElementById('corvane_confirm_ok').textContent,
                focused: document.activeElement && document.activeElement.id,
            }));
            if (c.answer === 'ok') await page.click('#corvane_confirm_ok');
            else if (c.answer === 'cancel') await page.click('#corvane_confirm_cancel');
            else await page.keyboard.press(c.answer);
        } catch (e) {
            // no dialog: whatever the click did shows in the simulator's log below
        }
        const sent = await received(mark, 'power', c.sends);
        const asked = dialog !== null && dialog.question === `${c.verb} the server managed by 127.0.0.1?` &&
            dialog.ok === c.verb && dialog.focused === 'corvane_confirm_cancel';
        const gone = await page.evaluate(() => !document.getElementById('corvane_confirm'));
        step(`power ${c.item} ${c.answer}`, asked && gone && same(sent, c.sends),
            `dialog ${JSON.stringify(dialog)} sent ${JSON.stringify(sent)}`);
    }
}

// What a role shows and sends, for people of the gateway's users file (ACCOUNTS: NAME:ROLE:
// PASSWORD ...). A page that must not send is clicked and typed on anyway. The operator's
// address asks for a picture quality, which the log-in keeps.
const roleCases = [
    { role: 'view', readOnly: true, keys: false, power: false, query: '' },
    { role: 'operate', readOnly: false, keys: true, power: false, query: '?quality=2&keep=me' },
    { role: 'power', readOnly: false, keys: true, power: true, query: '' },
];

async function roles(browser) {
    const accounts = (process.env.ACCOUNTS || '').split(' ').filter(Boolean).map(a => a.split(':'));
    for (const c of roleCases) {
        const [name, , pw] = accounts.find(a => a[1] === c.role);
        const context = await browser.createBrowserContext();
        const page = await open(context, c.query, { account: { name, password: pw } });
        // The Power menu comes with the gateway's power offer (XVP), which may follow the
        // connection: the menus are looked at once it is there.
        await page.waitForFunction(() => window.corvaneConsole.rfb.capabilities.power, { timeout: 5000 })
            .catch(() => {});
        const seen = {
            url: page.url().replace(/^.*\//, ''),
            title: await page.title(),
            who: await page.$eval('#corvane_who', e => e.textContent),
            badge: await shown(page, 'corvane_watch_only'),
            keys: await shown(page, 'corvane_keys_button') && await shown(page, 'corvane_type_button'),
            power: await shown(page, 'corvane_power_button'),
            logout: await shown(page, 'corvane_logout_button'),
        };
        const mark = sim.mark();
        await clickAndType(page, 100, 100, 'q');
        let after;
        if (c.readOnly) {
            await sleep(1000);  // time for anything the page would have sent
            after = sim.input(mark);
        } else {
            after = { keys: await received(mark, 'keys', [1, 2, 3, 4]), pointer: sim.input(mark).pointer };
        }
        const sent = after.keys.length > 0 || after.pointer.length > 0;
        if (c.role === 'operate') await forgedPower(page);
        step(`role ${c.role}`, seen.url === `console.html${c.query}` && seen.title === '127.0.0.1 - console' &&
            seen.who === `${name} (${c.role === 'view' ? 'watch only' : c.role})` && seen.badge === c.readOnly &&
            seen.keys === c.keys && seen.power === c.power && seen.logout && sent === !c.readOnly &&
            page.problems.length === 0, `${JSON.stringify(seen)} sent ${JSON.stringify(after)} ${page.problems}`);
        if (c.role === 'power') await logOut(context, page);
        await context.close();
    }
}

// A power request the operator's page does not offer, sent anyway: it never reaches the
// BMC, and the page says the gateway refused it.
async function forgedPower(page) {
    const mark = sim.mark();
    await page.evaluate(() => window.corvaneConsole.rfb.machineReset());
    let said = '';
    for (let i = 0; i < 30 && !/refused/.test(said); i++) {
        await sleep(100);
        said = await page.$eval('#corvane_message', e => e.textContent);
    }
    await sleep(300);
    const power = sim.input(mark).power;
    step('operator power refused', /was not carried out: the gateway refused it/.test(said) && power.length === 0,
        `page says "${said}", BMC got ${JSON.stringify(power)}`);
}

// Log-out in a second tab of the same browser ends the first tab's console.
async function logOut(context, first) {
    const second = await context.newPage();
    await second.goto(first.url(), { waitUntil: 'load', timeout: 15000 });
    await second.waitForFunction(() => /^Connected/.test(document.documentElement.dataset.state || ''),
        { timeout: 15000 });
    await Promise.all([second.waitForNavigation({ timeout: 15000 }), second.click('#corvane_logout_button')]);
    let state = '';
    for (let i = 0; i < 50 && !/Disconnected|lost/.test(state); i++) {
        await sleep(100);
        state = await first.evaluate(() => document.documentElement.dataset.state);
    }
    // Back on the log-in page, and a reload of the console asks for a log-in again.
    await first.reload({ waitUntil: 'load', timeout: 15000 });
    const login = await first.$('form input[name=name]') !== null;
    step('log-out', /Disconnected|lost/.test(state) && new URL(second.url()).pathname === '/login' && login,
        `first tab ${state}, second at ${second.url()}, reload gives the log-in ${login}`);
}

async function main() {
    const ref = readPpm(refFile);
    const browser = await launch();
    try {
        if (mode === 'accounts') {
            await roles(browser);
            return;
        }
        const page = await open(browser, mode === 'full' ? '?resize=off&quality=3&keep=me' : '');
        step('page', mode !== 'full' || page.url().endsWith('/console.html?resize=off&quality=3&keep=me'), page.url());
        const r = await canvasMatches(page, canvas, ref, +maxMean, +maxPeak);
        step('canvas', r.ok, JSON.stringify(r));
        step('host named', await page.title() === '127.0.0.1 - console' &&
            await page.$eval('#corvane_host', e => e.textContent) === '127.0.0.1');
        if (mode === 'canvas') return;
        if (mode === 'nopower') {
            await sleep(500);
            step('no power menu', !await shown(page, 'corvane_power_button') && await shown(page, 'corvane_keys_button'));
            return;
        }
        // Scaling: as the address said (actual size), then fitted through the menu, which the
        // address then keeps next to the other parameters.
        const width = () => page.$eval(canvas, c => Math.round(c.getBoundingClientRect().width));
        const actual = await width();
        await page.click('#corvane_view_button');
        await page.select('#corvane_scale', 'scale');
        await sleep(300);
        const fitted = await width();
        const quality = await page.$eval('#corvane_quality', s => s.value);
        step('scaling', actual === ref.w && fitted > ref.w && quality === '3' &&
            page.url().endsWith('/console.html?resize=scale&quality=3&keep=me'),
            `actual ${actual} fitted ${fitted} quality ${quality} ${page.url()}`);
        const stock = await page.$eval('#corvane_stock', a => a.href);
        step('stock page link', /\/vnc\.html\?.*path=websockify/.test(stock), stock);
        await page.click('#corvane_view_button');

        let mark = sim.mark();
        await clickAndType(page, 40, 30, 'ab');
        const keys = await received(mark, 'keys', ['1:4', '0:4', '1:5', '0:5', '1:28', '0:28']);
        const clicks = sim.input(mark).pointer;
        step('typed', same(keys, ['1:4', '0:4', '1:5', '0:5', '1:28', '0:28']) && clicks.includes('01@40,30'),
            `keys ${keys} pointer ${clicks}`);

        mark = sim.mark();
        await menuItem(page, 'corvane_keys', 'corvane_key_0');
        const cad = ['1:e0', '1:e2', '1:4c', '0:4c', '0:e2', '0:e0'];
        const combo = await received(mark, 'keys', cad);
        step('Ctrl+Alt+Del', same(combo, cad), `${combo}`);

        // Typed text: Shift for the press of a character that needs it (as the gateway types
        // a keysym), Return for the line end.
        mark = sim.mark();
        await page.click('#corvane_type_button');
        await page.waitForSelector('#corvane_type_text', { visible: true, timeout: 3000 });
        await page.type('#corvane_type_text', 'Hi!\n');
        await page.click('#corvane_type_ok');
        const typed = ['1:e1', '1:b', '0:e1', '0:b', '1:c', '0:c', '1:e1', '1:1e', '0:e1', '0:1e', '1:28', '0:28'];
        const got = await received(mark, 'keys', typed);
        step('type text', same(got, typed), `${got}`);

        await powerMenu(page);
        step('no errors', page.problems.length === 0, page.problems.join(' '));
        await page.close();

        // Watch only asked for in the address: nothing is sent, with the full password too.
        const watch = await open(browser, '?view_only=1');
        mark = sim.mark();
        await clickAndType(watch, 100, 100, 'zz');
        await sleep(1000);
        const none = sim.input(mark);
        step('view_only=1', await shown(watch, 'corvane_watch_only') && !await shown(watch, 'corvane_keys_button') &&
            none.keys.length === 0 && none.pointer.length === 0, JSON.stringify(none));
        await watch.close();
    } catch (e) {
        step('browser', false, e.message.split('\n')[0]);
    } finally {
        await browser.close();
    }
}

main().then(() => process.exit(step.ok() ? 0 : 1));

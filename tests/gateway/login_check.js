// The gateway's log-in page in headless Chromium (a gateway with --users, over TLS): any
// page sends the browser to the form, which works under the page's Content-Security-Policy;
// a wrong password is refused on the page; the right one lands on the page asked for, whose
// console opens with no second password prompt; the keys of an operator reach the BMC; a
// log-out in another tab ends the console's WebSocket.
// Usage: node login_check.js URL NAME PASSWORD   (SIMLOG: the simulator's log)
// Exit status 0 when all worked, 77 when Chromium cannot start.
'use strict';
const { launch, SimLog, steps } = require('./browser_lib.js');

const [url, name, password] = process.argv.slice(2);
const sim = new SimLog(process.env.SIMLOG);
const step = steps();

async function logIn(page, pw) {
    await page.waitForSelector('input[name=name]', { visible: true, timeout: 10000 });
    await page.$eval('input[name=name]', e => { e.value = ''; });
    await page.type('input[name=name]', name);
    await page.type('input[name=password]', pw);
    await Promise.all([page.waitForNavigation({ timeout: 10000 }), page.click('button[type=submit]')]);
}

(async () => {
    const browser = await launch();
    try {
        const page = await browser.newPage();
        const problems = [];
        page.on('pageerror', e => problems.push(`error ${e.message}`));
        page.on('console', m => { if (/Content.Security.Policy|Refused/.test(m.text())) problems.push(m.text()); });
        page.on('dialog', d => { problems.push(`browser dialog ${d.type()}`); d.dismiss(); });
        await page.goto(url + 'console.html?view_only=0', { waitUntil: 'load', timeout: 15000 });
        step('to the log-in page', new URL(page.url()).pathname === '/login', page.url());

        await logIn(page, password + 'x');
        const msg = await page.$eval('.msg', e => e.textContent).catch(async () => page.content());
        step('a wrong password is refused on the page', /Wrong name or password/.test(msg), msg);

        await logIn(page, password);
        const landed = new URL(page.url());
        step('lands on the page asked for', landed.pathname === '/console.html' && landed.search === '?view_only=0',
            page.url());
        let state = '';
        try {
            await page.waitForFunction(() => /^Connected/.test(document.documentElement.dataset.state || ''),
                { timeout: 15000 });
        } finally {
            state = await page.evaluate(() => document.documentElement.dataset.state || '');
        }
        const prompt = await page.$eval('#corvane_password', e => e.offsetParent !== null).catch(() => false);
        step('the console opens with no password prompt', /^Connected/.test(state) && !prompt, state);
        const who = await page.evaluate(() => document.body.textContent);
        step('the page names the person', who.includes(name), '');

        const mark = sim.mark();
        await page.click('#corvane_screen canvas');
        await page.keyboard.press('KeyA');
        let keys = [];
        for (let i = 0; i < 50 && keys.length < 2; i++) {
            keys = sim.input(mark).keys;
            await new Promise(r => setTimeout(r, 100));
        }
        step('an operator\'s key reaches the BMC', keys.includes('1:4') && keys.includes('0:4'), keys.join(' '));

        // Log-out with the page's button in another tab: this tab's console ends too.
        const other = await browser.newPage();
        await other.goto(url + 'console.html', { waitUntil: 'load', timeout: 10000 });
        await other.waitForSelector('#corvane_logout_button', { visible: true, timeout: 15000 });
        await Promise.all([other.waitForNavigation({ timeout: 10000 }), other.click('#corvane_logout_button')]);
        const out = other.url();
        let after = '';
        try {
            await page.waitForFunction(() => !/^Connected/.test(document.documentElement.dataset.state || ''),
                { timeout: 10000 });
        } catch (e) { /* reported below */ }
        after = await page.evaluate(() => document.documentElement.dataset.state || '');
        step('log-out ends the console\'s WebSocket', !/^Connected/.test(after), `${after} (${out})`);
        const again = await other.goto(url + 'status.json', { timeout: 10000 });
        step('the cookie no longer admits', again.status() === 401, String(again.status()));
        step('no page errors', problems.length === 0, problems.join('; '));
    } finally {
        await browser.close();
    }
    process.exit(step.ok() ? 0 : 1);
})().catch(e => { console.log(`FAIL: ${e.stack}`); process.exit(1); });

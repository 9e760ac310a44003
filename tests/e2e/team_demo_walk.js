// The README's team demo from a person's seat, in headless Chromium: log in once as the
// operator, open two consoles of the rack through the front's /c/NAME/ (no second prompt,
// the picture there, no power menu) and type in them, a power request sent anyway is
// refused (the page says so), the audit log holds the session under the person's name, the
// console's recordings list has it, and log-out ends both consoles (their keys counted).
// With POWER_NAME and POWER_PASSWORD, that person (the power role) then logs in in a
// browser of their own and gets the Power menu on a console.
// Usage: CONSOLE_PASSWORD=... node team_demo_walk.js URL NAME AUDIT_LOG
// Exit status 0 when all worked, 77 when Chromium cannot start.
'use strict';
const fs = require('fs');
const path = require('path');
const { launch, sleep, steps } = require(path.join(__dirname, '..', 'gateway', 'browser_lib.js'));

const [url, name, auditLog] = process.argv.slice(2);
const password = process.env.CONSOLE_PASSWORD;
const step = steps();

// The audit trail's events of the person so far.
function audit() {
    const lines = fs.existsSync(auditLog) ? fs.readFileSync(auditLog, 'utf8').split('\n') : [];
    return lines.filter(Boolean).map(l => JSON.parse(l)).filter(e => e.person === name);
}

async function until(what, seconds = 10) {
    for (let i = 0; i < seconds * 10; i++) {
        const got = await what();
        if (got) return got;
        await sleep(100);
    }
    return null;
}

async function logIn(page, who, pw) {
    await page.goto(url, { waitUntil: 'load', timeout: 15000 });
    await page.waitForSelector('form input[name=name]', { timeout: 15000 });
    await page.type('input[name=name]', who);
    await page.type('input[name=password]', pw);
    await Promise.all([page.waitForNavigation({ timeout: 15000 }), page.click('form button[type=submit]')]);
}

async function connected(page) {
    await page.waitForFunction(() => /^Connected/.test(document.documentElement.dataset.state || ''),
        { timeout: 20000 });
}

// The Power menu comes with the gateway's power offer (XVP), which may follow the
// connection: the menus are looked at once it is there.
const offered = page => page.waitForFunction(() => window.corvaneConsole.rfb.capabilities.power,
    { timeout: 5000 }).catch(() => {});

// The power role's console offers the Power menu.
async function powerPerson(browser) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await logIn(page, process.env.POWER_NAME, process.env.POWER_PASSWORD);
    await page.goto(new URL('c/bmc3/', url).href, { waitUntil: 'load', timeout: 15000 });
    await connected(page);
    await offered(page);
    const seen = await page.evaluate(() => ({
        who: document.getElementById('corvane_who').textContent,
        power: !document.getElementById('corvane_power').hidden,
    }));
    step('power role', seen.power && seen.who === `${process.env.POWER_NAME} (power)`, JSON.stringify(seen));
    await context.close();
}

async function main() {
    const browser = await launch();
    try {
        const index = await browser.newPage();
        await logIn(index, name, password);
        // The consoles' own pages (the index also links each console's recordings).
        const links = (await index.$$eval('a[href^="c/"]', as => as.map(a => a.getAttribute('href'))))
            .filter(h => /^c\/[^/]+\/$/.test(h));
        step('log-in and index', new URL(index.url()).pathname === '/' && links.length >= 2, `${index.url()} ${links}`);

        const consoles = [];
        for (const link of links.slice(0, 2)) {
            const page = await browser.newPage();
            await page.setViewport({ width: 1000, height: 700 });
            await page.goto(new URL(link, index.url()).href, { waitUntil: 'load', timeout: 15000 });
            await connected(page);
            await offered(page);
            // The picture: more than one colour in the canvas.
            const picture = await until(() => page.evaluate(() => {
                const c = document.querySelector('#corvane_screen canvas');
                if (!c || c.width < 100) return false;
                const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                for (let i = 4; i < d.length; i += 4 * 97) if (d[i] !== d[0] || d[i + 1] !== d[1]) return true;
                return false;
            }));
            const seen = await page.evaluate(() => ({
                who: document.getElementById('corvane_who').textContent,
                host: document.getElementById('corvane_host').textContent,
                prompt: !!document.getElementById('corvane_password'),
                power: !document.getElementById('corvane_power').hidden,
                keys: !document.getElementById('corvane_keys').hidden,
            }));
            step(`console ${link}`, !!picture && seen.who === `${name} (operate)` && link.includes(seen.host) &&
                !seen.prompt && !seen.power && seen.keys, JSON.stringify(seen));
            // Typed into: the console takes the keys (counted in the audit log when it closes).
            await page.click('#corvane_screen canvas');
            await page.keyboard.type('ls');
            consoles.push(page);
        }

        // A power request the page does not offer, sent anyway: the gateway refuses it.
        await consoles[0].evaluate(() => window.corvaneConsole.rfb.machineReset());
        const refused = await until(() => audit().find(e => e.event === 'power' && /^refused/.test(e.result)));
        const said = await consoles[0].$eval('#corvane_message', e => e.textContent);
        step('power refused', !!refused && /not carried out/.test(said), `${JSON.stringify(refused)} page: ${said}`);

        const events = audit();
        const opened = events.filter(e => e.event === 'console-open').map(e => e.console);
        step('audit log', events.some(e => e.event === 'login') && opened.length >= 2,
            JSON.stringify(events.map(e => `${e.event} ${e.console}`)));

        const list = await browser.newPage();
        await list.goto(new URL(`${links[0]}recordings.html`, index.url()).href, { waitUntil: 'load', timeout: 15000 });
        const recordings = await until(() => list.evaluate(() => +(document.body.dataset.loaded || 0)));
        step('recordings list', recordings >= 1, `${recordings} recordings`);

        await consoles[0].bringToFront();
        await Promise.all([consoles[0].waitForNavigation({ timeout: 15000 }), consoles[0].click('#corvane_logout_button')]);
        const ended = await until(() => consoles[1].evaluate(() =>
            /Disconnected|lost/.test(document.documentElement.dataset.state)));
        const closed = await until(() => {
            const c = audit().filter(e => e.event === 'console-close');
            return c.length >= 2 ? c : null;
        });
        step('log-out ends the consoles', !!ended && new URL(consoles[0].url()).pathname === '/login' &&
            !!closed && closed.every(e => e.keys >= 2), `${consoles[0].url()} ${JSON.stringify(closed)}`);
        if (process.env.POWER_NAME) await powerPerson(browser);
    } catch (e) {
        step('browser', false, e.message.split('\n')[0]);
    } finally {
        await browser.close();
    }
}

main().then(() => process.exit(step.ok() ? 0 : 1));

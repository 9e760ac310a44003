// Drives a rack's index and one of its consoles in headless Chromium, all through the
// front's one address: every card gets its thumbnail over the index's one WebSocket, the
// page then asks for nothing more while nothing changes, the filter box hides what does not
// match, and the console's page under /c/NAME/ connects through the front without asking
// for a second password.
// Usage: node rack_check.js URL USER PASSWORD CARDS CONSOLE
// Prints one line per step; exit status 0 when all worked, 77 when Chromium cannot start.
'use strict';
const path = require('path');

const dir = process.env.CORVANE_NODE_DIR || '/var/cache/corvane/node';
let puppeteer;
try {
    puppeteer = require(path.join(dir, 'node_modules', 'puppeteer-core'));
} catch (e) {
    console.log(`SKIPPED: puppeteer-core not installed in ${dir} (scripts/setup.sh)`);
    process.exit(77);
}
const sleep = ms => new Promise(res => setTimeout(res, ms));

async function main() {
    const [url, user, password, cards, consoleName] = process.argv.slice(2);
    let browser;
    try {
        browser = await puppeteer.launch({
            executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
            headless: true,
            args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
            timeout: 30000,
        });
    } catch (e) {
        console.log(`SKIPPED: Chromium does not start: ${e.message.split('\n')[0]}`);
        process.exit(77);
    }
    let ok = true;
    const step = (name, good, detail) => {
        console.log(`${name} ${good ? 'ok' : 'FAILED'}${detail ? ' ' + detail : ''}`);
        ok = ok && good;
    };
    try {
        const page = await browser.newPage();
        await page.authenticate({ username: user, password });
        const requests = [];
        page.on('request', r => { if (!/^(blob|data):/.test(r.url())) requests.push(r.url()); });
        const sockets = [];
        const cdp = await page.target().createCDPSession();
        await cdp.send('Network.enable');
        cdp.on('Network.webSocketCreated', e => sockets.push(e.url));
        await page.goto(url, { waitUntil: 'load', timeout: 15000 });
        await page.waitForFunction(n => {
            const d = [...document.querySelectorAll('.c')];
            return d.length === n && d.every(c => Number(c.dataset.thumbs || 0) >= 1 &&
                c.querySelector('img').naturalWidth > 0);
        }, { timeout: 15000 }, +cards);
        step('thumbnails', true, `${cards} cards`);
        const states = await page.evaluate(() => [...document.querySelectorAll('.st')].map(s => s.textContent));
        step('states', states.every(s => s.startsWith('connected')), JSON.stringify(states));
        // Nothing more is fetched while the page stays open: the one socket brings it all.
        const before = requests.length;
        await sleep(3000);
        step('one connection', sockets.length === 1 && requests.length === before,
            `${sockets.length} sockets, ${requests.length - before} requests after the first load`);
        const visible = () => page.evaluate(() =>
            [...document.querySelectorAll('.c')].filter(c => !c.hidden).map(c => c.dataset.name));
        await page.type('#filter', consoleName);
        const one = await visible();
        step('filter', one.length === 1 && one[0] === consoleName, JSON.stringify(one));
        await page.evaluate(() => { const f = document.getElementById('filter'); f.value = 'no-such'; f.dispatchEvent(new Event('input')); });
        step('filter none', (await visible()).length === 0);

        // The console's page, through the front: the card's link, noVNC under /c/NAME/.
        await page.evaluate(() => { const f = document.getElementById('filter'); f.value = ''; f.dispatchEvent(new Event('input')); });
        await Promise.all([page.waitForNavigation({ timeout: 15000 }), page.click(`#c-${consoleName} a.open`)]);
        step('console page', new URL(page.url()).pathname.startsWith(`/c/${consoleName}/`), page.url());
        // The front's log-in admits the console's WebSocket too: no second password.
        const asked = await page.waitForSelector('#corvane_password', { visible: true, timeout: 3000 })
            .then(() => true).catch(() => false);
        step('no second prompt', !asked);
        await page.waitForFunction(() => /^Connected/.test(document.documentElement.dataset.state || ''),
            { timeout: 15000 });
        const lit = await page.waitForFunction(() => {
            const c = document.querySelector('#corvane_screen canvas');
            if (!c || c.width < 16) return false;
            const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < px.length; i += 4 * 97) if (px[i] || px[i + 1] || px[i + 2]) n++;
            return n > 10;
        }, { timeout: 10000 }).then(() => true).catch(() => false);
        const ws = sockets[sockets.length - 1] || '';
        step('console connected', lit && new URL(ws).pathname.startsWith(`/c/${consoleName}/`), ws);
    } catch (e) {
        step('browser', false, e.message.split('\n')[0]);
    }
    await browser.close();
    process.exit(ok ? 0 : 1);
}

main();

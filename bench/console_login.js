// Log-in to the first console frame in headless Chromium, against noVNC's own page as the
// peer, in alternating repetitions in the same run. Ours: a fresh browser context opens the
// gateway's address, logs in on its page and waits for the console page's canvas to show a
// picture. Peer: noVNC's vnc.html in a context already holding a session cookie, from its
// load to its first picture (no log-in at all). Prints the median and p99 of each and the
// ratio of the medians.
// Usage: CONSOLE_PASSWORD=... node console_login.js URL NAME REPETITIONS
'use strict';
const path = require('path');
const { launch } = require(path.join(__dirname, '..', 'tests', 'gateway', 'browser_lib.js'));

const [url, name, reps] = process.argv.slice(2);
const password = process.env.CONSOLE_PASSWORD;

// Resolves once the canvas matching selector holds more than one colour.
const picture = (page, selector) => page.waitForFunction(sel => {
    const c = document.querySelector(sel);
    if (!c || c.width < 16) return false;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 4; i < d.length; i += 4 * 61) if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) return true;
    return false;
}, { polling: 'raf', timeout: 30000 }, selector);

async function logIn(page) {
    await page.waitForSelector('form input[name=name]', { timeout: 15000 });
    await page.type('input[name=name]', name);
    await page.type('input[name=password]', password);
    await Promise.all([page.waitForNavigation({ timeout: 15000 }), page.click('form button[type=submit]')]);
}

async function ours(browser) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const t0 = performance.now();
    await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 15000 });
    await logIn(page);
    await picture(page, '#corvane_screen canvas');
    const ms = performance.now() - t0;
    await context.close();
    return ms;
}

async function peer(browser) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 15000 });
    await logIn(page);
    await page.goto('about:blank');
    const t0 = performance.now();
    await page.goto(new URL('vnc.html?autoconnect=1&resize=scale&path=websockify', url).href,
        { waitUntil: 'domcontentloaded', timeout: 15000 });
    await picture(page, '#noVNC_container canvas');
    const ms = performance.now() - t0;
    await context.close();
    return ms;
}

const quantile = (xs, q) => {
    const s = xs.slice().sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};

async function main() {
    const browser = await launch();
    const a = [], b = [];
    await ours(browser);  // warm-up: the browser's first start of a page and its module cache
    await peer(browser);
    for (let i = 0; i < +reps; i++) {
        a.push(await ours(browser));
        b.push(await peer(browser));
    }
    await browser.close();
    const f = x => x.toFixed(0);
    console.log(`log-in to first frame, console page: median ${f(quantile(a, 0.5))} ms, p99 ${f(quantile(a, 0.99))} ms`);
    console.log(`peer, noVNC's vnc.html already logged in, load to first frame: median ${f(quantile(b, 0.5))} ms, ` +
        `p99 ${f(quantile(b, 0.99))} ms`);
    console.log(`ratio of the medians (console page with log-in / peer): ${(quantile(a, 0.5) / quantile(b, 0.5)).toFixed(2)} ` +
        `over ${reps} alternating repetitions`);
}

main().catch(e => {
    console.error(e.message);
    process.exit(1);
});

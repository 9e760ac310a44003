// Plays a recording of the gateway in headless Chromium: the list page names it, its
// playback page shows the recorded frame in noVNC's canvas, read-only, and pause, speed and
// seek act on the playback.
// Usage: node playback_check.js URL PASSWORD REF.ppm MEAN PEAK
// Prints one line per step; exit status 0 when all worked, 77 when Chromium cannot start.
'use strict';
const fs = require('fs');
const path = require('path');

const dir = process.env.CORVANE_NODE_DIR || '/var/cache/corvane/node';
let puppeteer;
try {
    puppeteer = require(path.join(dir, 'node_modules', 'puppeteer-core'));
} catch (e) {
    console.log(`SKIPPED: puppeteer-core not installed in ${dir} (scripts/setup.sh)`);
    process.exit(77);
}

function readPpm(file) {
    const buf = fs.readFileSync(file);
    const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buf.toString('latin1', 0, 64));
    if (!m) throw new Error(`${file}: not a binary PPM`);
    return { w: +m[1], h: +m[2], rgb: buf.subarray(m[0].length) };
}

const sleep = ms => new Promise(res => setTimeout(res, ms));

async function main() {
    const [url, password, refFile, maxMean, maxPeak] = process.argv.slice(2);
    const ref = readPpm(refFile);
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
    const data = (page, key) => page.evaluate(k => document.body.dataset[k], key);
    try {
        const page = await browser.newPage();
        await page.authenticate({ username: 'viewer', password });
        await page.setViewport({ width: 1280, height: 900 });
        await page.goto(url + 'recordings.html', { waitUntil: 'load', timeout: 15000 });
        await page.waitForFunction(() => document.body.dataset.loaded, { timeout: 10000 });
        const listed = +(await data(page, 'loaded'));
        step('list', listed >= 1, `${listed} recording(s)`);
        // The oldest: a whole file, no longer written.
        const links = await page.$$('a.play');
        await Promise.all([page.waitForNavigation({ timeout: 10000 }), links[links.length - 1].click()]);
        await page.waitForFunction(() => document.body.dataset.connected === 'true', { timeout: 15000 });
        step('connected', true, page.url());

        const compare = async () => page.evaluate((w, h, b64) => {
            const c = document.querySelector('#corvane_screen canvas');
            if (!c || c.width !== w || c.height !== h) return { size: c ? `${c.width}x${c.height}` : 'none' };
            const px = c.getContext('2d').getImageData(0, 0, w, h).data;
            const ref = Uint8Array.from(atob(b64), ch => ch.charCodeAt(0));
            let sum = 0, peak = 0;
            for (let i = 0; i < w * h; i++)
                for (let k = 0; k < 3; k++) {
                    const d = Math.abs(px[4 * i + k] - ref[3 * i + k]);
                    sum += d;
                    if (d > peak) peak = d;
                }
            return { mean: sum / (w * h * 3), peak };
        }, ref.w, ref.h, Buffer.from(ref.rgb).toString('base64'));
        let r = {};
        for (let i = 0; i < 50; i++) {
            r = await compare();
            if (r.mean !== undefined && r.mean <= +maxMean && r.peak <= +maxPeak) break;
            await sleep(200);
        }
        step('canvas', r.mean !== undefined && r.mean <= +maxMean && r.peak <= +maxPeak, JSON.stringify(r));
        // The console page, read-only: its badge shown, no keys or power menu.
        await page.waitForFunction(() => document.documentElement.dataset.readonly === '1', { timeout: 5000 });
        const ro = await page.evaluate(() => ({
            badge: !document.getElementById('corvane_watch_only').hidden,
            keys: !document.getElementById('corvane_keys').hidden,
            power: !document.getElementById('corvane_power').hidden,
        }));
        step('read-only', ro.badge && !ro.keys && !ro.power, JSON.stringify(ro));

        // Pause holds the position; play moves it on; the speed and a seek reach the server.
        if ((await data(page, 'paused')) !== 'true') await page.click('#play');
        await page.waitForFunction(() => document.body.dataset.paused === 'true', { timeout: 5000 });
        await sleep(700);
        const p1 = +(await data(page, 'position'));
        await sleep(1200);
        const p2 = +(await data(page, 'position'));
        step('pause', p1 === p2, `${p1} then ${p2}`);
        await page.select('#speed', '4');
        await page.waitForFunction(() => document.body.dataset.speed === '4', { timeout: 5000 });
        step('speed', true);
        // To the middle of the recording, then back to its start.
        for (const to of [2000, 0]) {
            await page.evaluate(ms => {
                const s = document.getElementById('seek');
                s.value = String(ms);
                s.dispatchEvent(new Event('change'));
            }, to);
            await page.waitForFunction(ms => Math.abs(+document.body.dataset.position - ms) < 50, { timeout: 5000 }, to);
            step(`seek ${to}`, true, `position ${await data(page, 'position')}`);
        }
        const before = +(await data(page, 'position'));
        await page.click('#play');
        await page.waitForFunction(b => +document.body.dataset.position > b + 500, { timeout: 8000 }, before);
        step('play', true, `position ${await data(page, 'position')}`);
        r = await compare();
        step('canvas after seek', r.mean !== undefined && r.mean <= +maxMean && r.peak <= +maxPeak, JSON.stringify(r));
    } catch (e) {
        step('browser', false, e.message.split('\n')[0]);
    }
    await browser.close();
    process.exit(ok ? 0 : 1);
}

main();

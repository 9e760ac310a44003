// Drives Debian's noVNC page from the gateway in headless Chromium: logs in, compares the
// canvas with a simulator frame, types keys, clicks the canvas and uses the power menu.
// Usage: node novnc_check.js URL PASSWORD REF.ppm MEAN PEAK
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
    const text = buf.toString('latin1', 0, 64);
    const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(text);
    if (!m) throw new Error(`${file}: not a binary PPM`);
    return { w: +m[1], h: +m[2], rgb: buf.subarray(m[0].length) };
}

async function main() {
    const [url, password, refFile, maxMean, maxPeak] = process.argv.slice(2);
    const ref = readPpm(refFile);
    let browser;
    try {
        browser = await puppeteer.launch({
            executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
            headless: true,
            args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run']
                .concat(process.env.IGNORE_CERT ? ['--ignore-certificate-errors'] : []),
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
        await page.setViewport({ width: 1280, height: 900 });
        await page.goto(url, { waitUntil: 'load', timeout: 15000 });
        step('page', page.url().includes('vnc.html'), page.url());
        await page.waitForSelector('#noVNC_password_input', { visible: true, timeout: 15000 });
        await page.type('#noVNC_password_input', password);
        await page.click('#noVNC_credentials_button');
        await page.waitForFunction(() => document.documentElement.classList.contains('noVNC_connected'),
            { timeout: 15000 });
        step('connected', true);

        // The canvas holds the frame at its own size; wait until it equals the reference.
        const compare = async () => page.evaluate((w, h, b64) => {
            const c = document.querySelector('#noVNC_container canvas');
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
            await new Promise(res => setTimeout(res, 200));
        }
        step('canvas', r.mean !== undefined && r.mean <= +maxMean && r.peak <= +maxPeak, JSON.stringify(r));
        if (process.env.CANVAS_ONLY) {
            await browser.close();
            process.exit(ok ? 0 : 1);
        }

        // Keys typed into the page: focus the canvas by clicking it at a known spot.
        const box = await (await page.$('#noVNC_container canvas')).boundingBox();
        const scale = box.width / ref.w;
        await page.mouse.click(box.x + 40 * scale + scale / 2, box.y + 30 * scale + scale / 2);
        await page.keyboard.type('ab');
        await page.keyboard.press('Enter');
        step('typed', true);

        // The power menu appears once the gateway offers power control.
        await page.waitForFunction(() => {
            const b = document.getElementById('noVNC_power_button');
            return b && !b.classList.contains('noVNC_hidden');
        }, { timeout: 10000 });
        await page.evaluate(() => document.getElementById('noVNC_power_button').click());
        await page.evaluate(() => document.getElementById('noVNC_reset_button').click());
        step('power', true);
        await new Promise(res => setTimeout(res, 500));
        if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT });
    } catch (e) {
        step('browser', false, e.message.split('\n')[0]);
    }
    await browser.close();
    process.exit(ok ? 0 : 1);
}

main();

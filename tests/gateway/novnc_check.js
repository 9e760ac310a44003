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

const sleep = ms => new Promise(res => setTimeout(res, ms));

// The power actions the simulator has logged so far (its log is SIMLOG).
function powerLog() {
    const text = fs.readFileSync(process.env.SIMLOG, 'utf8');
    return Array.from(text.matchAll(/power action=(\d+)/g), m => +m[1]);
}

// Each power button asks first (action and host named, Cancel focused); only OK sends,
// and sends the action the gateway maps that button to.
const powerCases = [
    { button: 'noVNC_reset_button', verb: 'Reset', answer: 'Enter', sends: null },
    { button: 'noVNC_reset_button', verb: 'Reset', answer: 'Escape', sends: null },
    { button: 'noVNC_shutdown_button', verb: 'Shut down', answer: 'cancel', sends: null },
    { button: 'noVNC_reboot_button', verb: 'Reset', answer: 'ok', sends: 2 },
    { button: 'noVNC_reset_button', verb: 'Reset', answer: 'ok', sends: 2 },
    { button: 'noVNC_shutdown_button', verb: 'Shut down', answer: 'ok', sends: 3 },
];

async function powerMenu(page, step) {
    // The power menu appears once the gateway offers power control; opened as a user does,
    // through the control bar.
    await page.waitForFunction(() => {
        const b = document.getElementById('noVNC_power_button');
        return b && !b.classList.contains('noVNC_hidden');
    }, { timeout: 10000 });
    for (const c of powerCases) {
        const before = powerLog().length;
        const panelOpen = await page.evaluate(() =>
            document.getElementById('noVNC_power').classList.contains('noVNC_open'));
        if (!panelOpen) {
            const barOpen = await page.evaluate(() =>
                document.getElementById('noVNC_control_bar').classList.contains('noVNC_open'));
            if (!barOpen) await page.click('#noVNC_control_bar_handle');
            await sleep(300);
            await page.click('#noVNC_power_button');
            await sleep(300);
        }
        await page.click('#' + c.button);
        let dialog = null;
        try {
            await page.waitForSelector('#corvane_power_confirm', { visible: true, timeout: 3000 });
            dialog = await page.evaluate(() => ({
                question: document.getElementById('corvane_power_question').textContent,
                ok: document.getElementById('corvane_power_ok').textContent,
                focused: document.activeElement && document.activeElement.id,
            }));
        } catch (e) {
            // no dialog: whatever the click did shows in the simulator's log below
        }
        const name = `power ${c.button} ${c.answer}`;
        const asked = dialog !== null && dialog.question.includes(c.verb) && dialog.question.includes('127.0.0.1') &&
            dialog.ok === c.verb && dialog.focused === 'corvane_power_cancel';
        if (dialog) {
            if (c.answer === 'ok') await page.click('#corvane_power_ok');
            else if (c.answer === 'cancel') await page.click('#corvane_power_cancel');
            else await page.keyboard.press(c.answer);
        }
        let sent = [];
        for (let i = 0; i < (c.sends === null ? 10 : 50); i++) {
            await sleep(100);
            sent = powerLog().slice(before);
            if (sent.length > 0 && c.sends !== null) break;
        }
        const gone = await page.evaluate(() => !document.getElementById('corvane_power_confirm'));
        const want = c.sends === null ? [] : [c.sends];
        step(name, asked && gone && JSON.stringify(sent) === JSON.stringify(want),
            `dialog ${JSON.stringify(dialog)} sent ${JSON.stringify(sent)}`);
    }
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
    const notFound = [];
    const step = (name, good, detail) => {
        console.log(`${name} ${good ? 'ok' : 'FAILED'}${detail ? ' ' + detail : ''}`);
        ok = ok && good;
    };
    try {
        const page = await browser.newPage();
        page.on('response', r => { if (r.status() === 404) notFound.push(r.url()); });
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

        if (process.env.POWER === 'none') {
            // The gateway offers no power control: noVNC keeps its power button hidden.
            await new Promise(res => setTimeout(res, 1500));
            const shown = await page.evaluate(() => {
                const b = document.getElementById('noVNC_power_button');
                return b && !b.classList.contains('noVNC_hidden');
            });
            step('no power menu', !shown);
        } else {
            await powerMenu(page, step);
        }
        if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT });
        step('no 404', notFound.length === 0, notFound.join(' '));
    } catch (e) {
        step('browser', false, e.message.split('\n')[0]);
    }
    await browser.close();
    process.exit(ok ? 0 : 1);
}

main();

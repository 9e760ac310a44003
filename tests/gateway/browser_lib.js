// What the browser checks share: puppeteer-core from setup.sh's cache, Chromium started or
// the test skipped (exit 77), a simulator frame, the canvas compared with it, and the
// simulator's log of what reached the BMC.
'use strict';
const fs = require('fs');
const path = require('path');

function puppeteer() {
    const dir = process.env.CORVANE_NODE_DIR || '/var/cache/corvane/node';
    try {
        return require(path.join(dir, 'node_modules', 'puppeteer-core'));
    } catch (e) {
        console.log(`SKIPPED: puppeteer-core not installed in ${dir} (scripts/setup.sh)`);
        process.exit(77);
    }
}

async function launch() {
    try {
        return await puppeteer().launch({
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
}

function readPpm(file) {
    const buf = fs.readFileSync(file);
    const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buf.toString('latin1', 0, 64));
    if (!m) throw new Error(`${file}: not a binary PPM`);
    return { w: +m[1], h: +m[2], rgb: buf.subarray(m[0].length) };
}

const sleep = ms => new Promise(res => setTimeout(res, ms));

// Waits (up to 10 s) until the canvas matching `selector` holds `ref` within the mean and
// peak differences per colour channel; the last comparison either way.
async function canvasMatches(page, selector, ref, maxMean, maxPeak) {
    const b64 = Buffer.from(ref.rgb).toString('base64');
    let r = {};
    for (let i = 0; i < 50; i++) {
        r = await page.evaluate((sel, w, h, data) => {
            const c = document.querySelector(sel);
            if (!c || c.width !== w || c.height !== h) return { size: c ? `${c.width}x${c.height}` : 'none' };
            const px = c.getContext('2d').getImageData(0, 0, w, h).data;
            const ref = Uint8Array.from(atob(data), ch => ch.charCodeAt(0));
            let sum = 0, peak = 0;
            for (let i = 0; i < w * h; i++)
                for (let k = 0; k < 3; k++) {
                    const d = Math.abs(px[4 * i + k] - ref[3 * i + k]);
                    sum += d;
                    if (d > peak) peak = d;
                }
            return { mean: sum / (w * h * 3), peak };
        }, selector, ref.w, ref.h, b64);
        r.ok = r.mean !== undefined && r.mean <= maxMean && r.peak <= maxPeak;
        if (r.ok) break;
        await sleep(200);
    }
    return r;
}

// The simulator's log (SIMLOG) as it grows: lines since a mark.
class SimLog {
    constructor(file) { this.file = file; }
    mark() { return fs.readFileSync(this.file, 'utf8').length; }
    since(mark) { return fs.readFileSync(this.file, 'utf8').slice(mark); }
    // What the BMC got since the mark: keys as "1:e0" (down, USB usage), clicks, power actions.
    input(mark) {
        const text = this.since(mark);
        return {
            keys: Array.from(text.matchAll(/key down=([01]) key=0x0*([0-9a-f]+)/g), m => `${m[1]}:${m[2]}`),
            pointer: Array.from(text.matchAll(/pointer encrypted=\d buttons=0x([0-9a-f]+) x=(\d+) y=(\d+)/g),
                m => `${m[1]}@${m[2]},${m[3]}`),
            power: Array.from(text.matchAll(/power action=(\d+)/g), m => +m[1]),
        };
    }
}

// One line per step and the exit status the shell test reads.
function steps() {
    let ok = true;
    const step = (name, good, detail) => {
        console.log(`${name} ${good ? 'ok' : 'FAILED'}${detail ? ' ' + detail : ''}`);
        ok = ok && good;
        return good;
    };
    step.ok = () => ok;
    return step;
}

module.exports = { launch, readPpm, sleep, canvasMatches, SimLog, steps };

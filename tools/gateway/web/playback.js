// A recording of this console played back in the console page, read-only: the page's bar
// with a control bar of its own (play and pause, position, speed). The gateway serves the
// recording as an RFB stream on the WebSocket of a ticket from playback.json; the same
// playback.json?t=TICKET moves it and tells where it is.
import { startConsole, optionsFromQuery } from './console.js';

const file = new URLSearchParams(location.search).get('f') || '';
const clock = ms => {
    const s = Math.floor(ms / 1000);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
const el = (tag, props, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) e.setAttribute(k, v);
    e.append(...children);
    return e;
};

let ticket = '';
let last = null;
let dragging = false;
const play = el('button', { id: 'play', type: 'button' }, 'Pause');
const seek = el('input', { id: 'seek', type: 'range', min: '0', max: '0', value: '0', step: '100' });
const time = el('span', { id: 'time' }, '0:00 / 0:00');
const speed = el('select', { id: 'speed' }, ...['0.25', '0.5', '1', '2', '4', '8'].map(v => el('option', { value: v }, v + 'x')));
speed.value = '1';

async function control(op, args) {
    const q = new URLSearchParams(ticket ? { t: ticket } : { f: file });
    if (op) q.set('op', op);
    for (const [k, v] of Object.entries(args || {})) q.set(k, v);
    const r = await fetch('playback.json?' + q, { credentials: 'same-origin', cache: 'no-store' });
    const s = await r.json();
    if (!r.ok) throw new Error(s.error || String(r.status));
    show(s);
    return s;
}

function show(s) {
    last = s;
    play.textContent = s.paused ? 'Play' : 'Pause';
    if (!dragging) {
        seek.max = String(s.duration);
        seek.value = String(s.position);
    }
    time.textContent = `${clock(s.position)} / ${clock(s.duration)}${s.ended ? ' (end)' : ''}`;
    document.body.dataset.position = String(s.position);
    document.body.dataset.paused = String(s.paused);
    document.body.dataset.speed = String(s.speed);
}

try {
    const s = await control('', {});
    ticket = s.ticket;
    const page = startConsole(Object.assign(optionsFromQuery(location.search), {
        path: 'playback?t=' + encodeURIComponent(ticket),
        viewOnly: true,
        readOnlyLabel: 'Recording',
    }));
    page.tools.append(play, seek, time, el('label', {}, 'Speed ', speed));
    document.title = `${file} - playback`;
    page.rfb.addEventListener('connect', () => { document.body.dataset.connected = 'true'; });
    page.rfb.addEventListener('disconnect', () => { document.body.dataset.connected = 'false'; });
    play.addEventListener('click', () => control(last && !last.paused ? 'pause' : 'play'));
    seek.addEventListener('input', () => {
        dragging = true;
        time.textContent = `${clock(+seek.value)} / ${clock(last ? last.duration : 0)}`;
    });
    seek.addEventListener('change', () => {
        dragging = false;
        control('seek', { ms: seek.value });
    });
    speed.addEventListener('change', () => control('speed', { x: speed.value }));
    setInterval(() => { control('', {}).catch(() => {}); }, 500);
} catch (e) {
    document.body.append(el('p', { id: 'corvane_message' }, `The recording cannot be played: ${e.message}`));
}

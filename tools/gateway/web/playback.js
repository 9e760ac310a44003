import RFB from '../core/rfb.js';

const file = new URLSearchParams(location.search).get('f') || '';
const $ = id => document.getElementById(id);
const clock = ms => { const s = Math.floor(ms / 1000); return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`; };
let ticket = '', dragging = false, last = null;

async function control(op, args) {
    const q = new URLSearchParams(ticket ? { t: ticket } : { f: file });
    if (op) q.set('op', op);
    for (const [k, v] of Object.entries(args || {})) q.set(k, v);
    const r = await fetch('playback.json?' + q, { credentials: 'same-origin', cache: 'no-store' });
    const s = await r.json();
    if (!r.ok) throw new Error(s.error || `${r.status}`);
    show(s);
    return s;
}

function show(s) {
    last = s;
    $('play').textContent = s.paused ? 'Play' : 'Pause';
    if (!dragging) {
        $('seek').max = String(s.duration);
        $('seek').value = String(s.position);
    }
    $('time').textContent = `${clock(s.position)} / ${clock(s.duration)}`;
    $('state').textContent = s.error ? s.error : s.ended ? 'at the end' : s.paused ? 'paused' : 'playing (watch only)';
    document.body.dataset.position = String(s.position);
    document.body.dataset.paused = String(s.paused);
    document.body.dataset.speed = String(s.speed);
}

try {
    $('name').textContent = file;
    document.title = `Playback of ${file}`;
    const s = await control('', {});
    ticket = s.ticket;
    const base = location.href.replace(/[?#].*$/, '').replace(/[^/]*$/, '');
    const url = base.replace(/^http/, 'ws') + 'playback?t=' + encodeURIComponent(ticket);
    const rfb = new RFB($('screen'), url, { wsProtocols: ['binary'] });
    rfb.viewOnly = true;
    rfb.scaleViewport = true;
    rfb.addEventListener('connect', () => { document.body.dataset.connected = 'true'; });
    rfb.addEventListener('disconnect', () => { document.body.dataset.connected = 'false'; $('state').textContent = 'closed'; });
    for (const id of ['play', 'seek']) $(id).disabled = false;
    $('play').addEventListener('click', () => control(last && !last.paused ? 'pause' : 'play'));
    $('seek').addEventListener('input', () => { dragging = true; $('time').textContent = `${clock(+$('seek').value)} / ${clock(last ? last.duration : 0)}`; });
    $('seek').addEventListener('change', () => { dragging = false; control('seek', { ms: $('seek').value }); });
    $('speed').addEventListener('change', () => control('speed', { x: $('speed').value }));
    setInterval(() => { control('', {}).catch(() => {}); }, 500);
} catch (e) {
    $('state').textContent = `cannot play: ${e.message}`;
}

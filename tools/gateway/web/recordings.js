'use strict';
const when = s => new Date(s * 1000).toISOString().replace('T', ' ').replace(/\.000Z$/, '');
const span = s => s >= 3600 ? `${Math.floor(s / 3600)} h ${Math.floor(s / 60) % 60} min`
    : s >= 60 ? `${Math.floor(s / 60)} min ${s % 60} s` : `${s} s`;
const size = b => b >= 1 << 30 ? `${(b / (1 << 30)).toFixed(1)} GiB` : b >= 1 << 20
    ? `${(b / (1 << 20)).toFixed(1)} MiB` : `${Math.ceil(b / 1024)} KiB`;
fetch('recordings.json', { credentials: 'same-origin', cache: 'no-store' })
    .then(r => { if (!r.ok) throw new Error(`${r.status} ${r.statusText}`); return r.json(); })
    .then(d => {
        document.title = `Recordings of ${d.console}`;
        document.getElementById('title').textContent = document.title;
        const body = document.querySelector('#list tbody');
        for (const e of d.recordings) {
            const tr = document.createElement('tr');
            const cells = [when(e.start), span(Math.max(0, e.end - e.start)), size(e.bytes)];
            for (const [i, t] of cells.entries()) {
                const td = document.createElement('td');
                td.textContent = t;
                if (i > 0) td.className = 'n';
                tr.appendChild(td);
            }
            const td = document.createElement('td');
            const a = document.createElement('a');
            a.href = 'playback.html?f=' + encodeURIComponent(e.name);
            a.textContent = e.current ? 'play (still recording)' : 'play';
            a.className = 'play';
            td.appendChild(a);
            tr.appendChild(td);
            body.appendChild(tr);
        }
        if (d.recordings.length === 0) document.getElementById('msg').textContent = 'No recordings yet.';
        document.body.dataset.loaded = String(d.recordings.length);
    })
    .catch(e => { document.getElementById('msg').textContent = `The list could not be read: ${e.message}`; });

// The gateway's console page over noVNC's client library: one console, the person's role
// applied in the page (watch only, keys and typing, power with a confirmation), host and
// person in the bar. Every URL it uses is relative to the page, the WebSocket's too, so the
// same page works at / of one gateway and under /c/NAME/ of a rack.
//
// startConsole(options) builds the page into document.body; another page (playback of a
// recording) can import it, give its own WebSocket `path` (and `status`, the URL of its
// status.json) with `viewOnly` and a `readOnlyLabel`, and add controls to the bar's `tools`
// element.
import RFB from '../core/rfb.js';

const ROLE_TEXT = { view: 'watch only', operate: 'operate', power: 'power' };

// What the gateway does for each of noVNC's power requests (its XVP mapping); the wording
// is the viewer's.
export const POWER_ACTIONS = [
    { id: 'shutdown', verb: 'Shut down', what: "The managed server's operating system is asked to shut down.",
      send: rfb => rfb.machineShutdown() },
    { id: 'reset', verb: 'Reset', what: 'The managed server restarts at once; unsaved work on it is lost.',
      send: rfb => rfb.machineReset() },
];

// Key combinations a browser keeps for itself or that a person cannot type here. Each key is
// [keysym, key position (KeyboardEvent.code)]: pressed in order, released in reverse.
const CTRL = [0xffe3, 'ControlLeft'], ALT = [0xffe9, 'AltLeft'];
export const KEY_COMBOS = [
    { label: 'Ctrl+Alt+Del', keys: [CTRL, ALT, [0xffff, 'Delete']] },
    { label: 'Ctrl+Alt+Backspace', keys: [CTRL, ALT, [0xff08, 'Backspace']] },
    { label: 'Alt+Tab', keys: [ALT, [0xff09, 'Tab']] },
    { label: 'Alt+F4', keys: [ALT, [0xffc1, 'F4']] },
    { label: 'Ctrl+Esc', keys: [CTRL, [0xff1b, 'Escape']] },
    { label: 'Print Screen', keys: [[0xff61, 'PrintScreen']] },
    { label: 'Alt+SysRq', keys: [ALT, [0xff61, 'PrintScreen']] },
    { label: 'Windows key', keys: [[0xffeb, 'MetaLeft']] },
    { label: 'Menu key', keys: [[0xff67, 'ContextMenu']] },
    { label: 'F8', keys: [[0xffc5, 'F8']] },
    { label: 'F10', keys: [[0xffc7, 'F10']] },
    { label: 'F12', keys: [[0xffc9, 'F12']] },
    { label: 'Ctrl+Alt+F1', keys: [CTRL, ALT, [0xffbe, 'F1']] },
    { label: 'Ctrl+Alt+F2', keys: [CTRL, ALT, [0xffbf, 'F2']] },
    { label: 'Ctrl+Alt+F7', keys: [CTRL, ALT, [0xffc4, 'F7']] },
];

// The gateway types at most this many characters of one paste.
export const MAX_TYPED = 4096;

const flag = v => v === '1' || v === 'true' || v === 'yes';
const level = (v, otherwise) => {
    const n = Number(v);
    return v !== null && v !== '' && Number.isInteger(n) && n >= 0 && n <= 9 ? n : otherwise;
};

// The page's settings from its query, under the names noVNC's own page uses for them.
export function optionsFromQuery(search) {
    const q = new URLSearchParams(search);
    return {
        path: q.get('path') || 'websockify',
        status: 'status.json',
        viewOnly: flag(q.get('view_only')),
        scale: q.get('resize') !== 'off',
        quality: level(q.get('quality'), 6),
        compression: level(q.get('compression'), 2),
    };
}

// The WebSocket URL of a path relative to the page; a path that leaves the page's own
// server is refused (the gateway's policy would block it anyway).
export function socketUrl(path, page) {
    const base = new URL(page);
    const u = new URL(path, base);
    if (u.origin !== base.origin) throw new Error(`the WebSocket path ${path} leaves this server`);
    u.protocol = base.protocol === 'https:' ? 'wss:' : 'ws:';
    u.hash = '';
    return u.href;
}

// The keysyms that type `text` on the console (Return for a line end), and how many
// characters have none (outside Latin-1: no key of the gateway's US keyboard gives them).
export function keysymsOf(text) {
    const keys = [];
    let skipped = 0;
    for (const ch of text.replace(/\r\n?/g, '\n')) {
        const c = ch.codePointAt(0);
        if (ch === '\n') keys.push(0xff0d);
        else if (ch === '\t') keys.push(0xff09);
        else if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) keys.push(c);
        else skipped++;
    }
    return { keys, skipped };
}

// noVNC only logs the server's answer that a power action failed; onFail hears of it. The
// answer is read ahead of noVNC's own handler (XVP message: padding, version, code 0).
function watchPowerFailure(rfb, onFail) {
    const handle = rfb._handleXvpMsg;
    if (typeof handle !== 'function') return;
    rfb._handleXvpMsg = function () {
        const failed = this._sock.rQlen >= 3 && this._sock.rQslice(2, 3)[0] === 0;
        const done = handle.call(this);
        if (done && failed) onFail();
        return done;
    };
}

function el(tag, props, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
        if (k === 'class') e.className = v;
        else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
        else if (k in e && typeof v !== 'string') e[k] = v;
        else e.setAttribute(k, v);
    }
    e.append(...children);
    return e;
}

// A button that opens a panel below it; one panel is open at a time.
function menu(id, label, ...items) {
    const button = el('button', { id: `${id}_button`, type: 'button', 'aria-haspopup': 'true', 'aria-expanded': 'false' },
        label);
    const panel = el('div', { id: `${id}_menu`, class: 'menu', role: 'menu', hidden: true }, ...items);
    const wrap = el('div', { id, class: 'menu-wrap' }, button, panel);
    button.addEventListener('click', e => {
        e.stopPropagation();
        const open = panel.hidden;
        closeMenus();
        panel.hidden = !open;
        button.setAttribute('aria-expanded', String(open));
    });
    return wrap;
}

function closeMenus() {
    for (const p of document.querySelectorAll('.menu')) {
        p.hidden = true;
        p.parentElement.querySelector('button').setAttribute('aria-expanded', 'false');
    }
}

// A modal question with the safe answer focused: Enter takes it, Escape cancels.
function ask({ id, title, text, ok, cancel = 'Cancel', body }) {
    return new Promise(resolve => {
        const okButton = el('button', { id: `${id}_ok`, type: 'button' }, ok);
        const cancelButton = el('button', { id: `${id}_cancel`, type: 'button', autofocus: '' }, cancel);
        const dialog = el('dialog', { id, class: 'ask', 'aria-labelledby': `${id}_title` },
            el('h2', { id: `${id}_title` }, title),
            ...(text ? [el('p', {}, text)] : []),
            ...(body ? [body] : []),
            el('div', { class: 'buttons' }, okButton, cancelButton));
        let answer = false;
        okButton.addEventListener('click', () => { answer = true; dialog.close(); });
        cancelButton.addEventListener('click', () => dialog.close());
        dialog.addEventListener('close', () => {
            dialog.remove();
            resolve(answer);
        });
        document.body.append(dialog);
        dialog.showModal();
        (body && body.querySelector('textarea, input') || cancelButton).focus();
    });
}

export function startConsole(options) {
    const opts = Object.assign(optionsFromQuery(''), options || {});
    const html = document.documentElement;
    const hostText = el('span', { id: 'corvane_host' }, '');
    const stateText = el('span', { id: 'corvane_state', role: 'status' }, 'Connecting');
    const whoText = el('span', { id: 'corvane_who' }, '');
    const badge = el('span', { id: 'corvane_watch_only', class: 'badge', hidden: true },
        opts.readOnlyLabel || 'Watch only');
    const message = el('span', { id: 'corvane_message', 'aria-live': 'polite' }, '');

    const keyItems = KEY_COMBOS.map((c, i) => el('button', {
        type: 'button', role: 'menuitem', id: `corvane_key_${i}`, 'data-combo': c.label,
        onclick: () => { closeMenus(); sendCombo(c); },
    }, c.label));
    const keysMenu = menu('corvane_keys', 'Keys', ...keyItems);
    const typeButton = el('button', { id: 'corvane_type_button', type: 'button', onclick: () => typeText() },
        'Type text');
    const powerItems = POWER_ACTIONS.map(a => el('button', {
        type: 'button', role: 'menuitem', id: `corvane_power_${a.id}`,
        onclick: () => { closeMenus(); power(a); },
    }, a.verb));
    const powerMenu = menu('corvane_power', 'Power', ...powerItems);

    const scaleSelect = el('select', { id: 'corvane_scale' },
        el('option', { value: 'scale' }, 'Fit to window'), el('option', { value: 'off' }, 'Actual size'));
    scaleSelect.value = opts.scale ? 'scale' : 'off';
    const levels = () => Array.from({ length: 10 }, (_, i) => el('option', { value: String(i) }, String(i)));
    const qualitySelect = el('select', { id: 'corvane_quality' }, ...levels());
    qualitySelect.value = String(opts.quality);
    const compressionSelect = el('select', { id: 'corvane_compression' }, ...levels());
    compressionSelect.value = String(opts.compression);
    const stock = el('a', { id: 'corvane_stock', href: '#' }, "noVNC's own page");
    const recordings = el('a', { id: 'corvane_recordings', href: 'recordings.html', hidden: true }, 'Recordings');
    const viewMenu = menu('corvane_view', 'View',
        el('label', {}, 'Scaling ', scaleSelect),
        el('label', {}, 'Picture quality (0-9) ', qualitySelect),
        el('label', {}, 'Compression (0-9) ', compressionSelect),
        stock);
    for (const m of [keysMenu, powerMenu, viewMenu]) m.querySelector('.menu').addEventListener('click',
        e => e.stopPropagation());
    const tools = el('span', { id: 'corvane_tools' });
    const reconnect = el('button', { id: 'corvane_reconnect', type: 'button', hidden: true,
        onclick: () => location.reload() }, 'Reconnect');
    // The log-in is the server's (a rack's front), at its root, so log-out is too.
    const logout = el('form', { id: 'corvane_logout', method: 'post', action: '/logout', hidden: true },
        el('button', { id: 'corvane_logout_button', type: 'submit' }, 'Log out'));
    const bar = el('header', { id: 'corvane_bar' },
        hostText, stateText, badge, whoText, el('span', { class: 'spacer' }), message, reconnect, recordings,
        keysMenu, typeButton, powerMenu, tools, viewMenu, logout);
    const screen = el('main', { id: 'corvane_screen' });
    document.body.append(bar, screen);
    document.addEventListener('click', closeMenus);
    document.addEventListener('keydown', e => { if (e.key === 'Escape') closeMenus(); });

    let rfb = null;
    let host = '';
    let info = null;       // status.json once read
    let password = null;   // only when the gateway asks for the VNC password
    let connected = false;
    let lastPower = '';    // the power action last sent, for the gateway's refusal

    // A rack's console by its name, a single gateway's by its BMC.
    const consoleName = () => info && (info.console || info.host);
    const readOnly = () => opts.viewOnly || !info || info.role === 'view';
    const setState = text => { stateText.textContent = text; html.dataset.state = text; };
    const say = text => { message.textContent = text; };
    const setHost = name => {
        host = name;
        hostText.textContent = name;
        document.title = `${name} - console`;
    };

    // What the person may do, from the role the gateway gave: watch-only gets no input at
    // all (noVNC then neither captures the keyboard nor sends the pointer).
    function apply() {
        const ro = readOnly();
        if (rfb) {
            rfb.viewOnly = ro;
            rfb.focusOnClick = !ro;
        }
        badge.hidden = !ro;
        html.dataset.readonly = ro ? '1' : '0';
        const live = connected && !ro;
        keysMenu.hidden = !live;
        typeButton.hidden = !live;
        const mayPower = info && (info.role === 'power' || (info.role === undefined && password !== null));
        powerMenu.hidden = !(live && mayPower && info.power !== false && rfb && rfb.capabilities.power);
        logout.hidden = !(info && info.person);
        recordings.hidden = !(info && info.recordings);
        if (info && info.person) whoText.textContent = `${info.person} (${ROLE_TEXT[info.role] || info.role})`;
        else if (info && info.role) whoText.textContent = ROLE_TEXT[info.role] || info.role;
        else whoText.textContent = password !== null ? 'client password' : '';
        // noVNC's page takes the WebSocket's path from the server's root.
        const ws = new URL(opts.path, location.href);
        const u = new URLSearchParams({ autoconnect: '1', resize: scaleSelect.value, reconnect: '1',
            path: ws.pathname.slice(1) + ws.search, quality: qualitySelect.value,
            compression: compressionSelect.value });
        if (ro) u.set('view_only', '1');
        stock.href = `vnc.html?${u}`;
    }

    // The settings a person changes stay in the page's address, next to every other
    // parameter it was given, so a reload or a bookmark keeps them.
    function remember(name, value) {
        const u = new URL(location.href);
        u.searchParams.set(name, value);
        history.replaceState(history.state, '', u.href);
    }
    scaleSelect.addEventListener('change', () => {
        if (rfb) rfb.scaleViewport = scaleSelect.value === 'scale';
        html.dataset.scale = scaleSelect.value;
        remember('resize', scaleSelect.value);
        apply();
    });
    qualitySelect.addEventListener('change', () => {
        if (rfb) rfb.qualityLevel = Number(qualitySelect.value);
        remember('quality', qualitySelect.value);
        apply();
    });
    compressionSelect.addEventListener('change', () => {
        if (rfb) rfb.compressionLevel = Number(compressionSelect.value);
        remember('compression', compressionSelect.value);
        apply();
    });
    html.dataset.scale = scaleSelect.value;

    function focusScreen() {
        if (rfb && connected && !readOnly()) rfb.focus();
    }

    function sendCombo(c) {
        if (!rfb || readOnly()) return;
        for (const [sym, code] of c.keys) rfb.sendKey(sym, code, true);
        for (const [sym, code] of c.keys.slice().reverse()) rfb.sendKey(sym, code, false);
        say(`${c.label} sent`);
        focusScreen();
    }

    async function typeText() {
        if (!rfb || readOnly()) return;
        const area = el('textarea', { id: 'corvane_type_text', rows: '6', cols: '60', maxlength: String(MAX_TYPED),
            spellcheck: 'false', autocomplete: 'off' });
        const go = await ask({ id: 'corvane_type', title: `Type into ${host || 'the console'}`,
            text: 'The text is typed on the console as keystrokes of a US keyboard.', ok: 'Type', body: area });
        const text = area.value;
        if (!go || !text || !rfb || readOnly()) {
            focusScreen();
            return;
        }
        const { keys, skipped } = keysymsOf(text.slice(0, MAX_TYPED));
        for (const k of keys) rfb.sendKey(k, undefined);
        say(`typed ${keys.length} characters` + (skipped ? `; ${skipped} without a key were left out` : ''));
        focusScreen();
    }

    async function power(a) {
        if (!rfb || powerMenu.hidden) return;
        const go = await ask({ id: 'corvane_confirm', title: `${a.verb} the server managed by ${host}?`,
            text: a.what, ok: a.verb });
        if (go && rfb && connected && !powerMenu.hidden) {
            lastPower = a.verb;
            a.send(rfb);
            say(`${a.verb} sent to ${host}`);
        } else if (go) {
            say(`${a.verb} not sent: the console is not connected`);
        }
        focusScreen();
    }

    async function askPassword() {
        const input = el('input', { id: 'corvane_password', type: 'password', autocomplete: 'current-password' });
        // The user name field lets a password manager file the password under this console.
        const user = el('input', { type: 'text', autocomplete: 'username', value: host, hidden: true });
        const form = el('form', { class: 'password' }, user, el('label', {}, 'Password ', input));
        // Enter in the field connects (a form of two fields is not sent by Enter).
        form.addEventListener('submit', e => e.preventDefault());
        input.addEventListener('keydown', e => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            document.getElementById('corvane_login_ok').click();
        });
        const go = await ask({ id: 'corvane_login', title: `Log in to ${host || 'the console'}`,
            text: 'The gateway asks for its client password.', ok: 'Connect', body: form });
        return go ? input.value : null;
    }

    // Who the person is and what the role allows, once the console is open. With the
    // gateway's VNC password (no accounts) the page asks with that password, and not with
    // the browser's own prompt.
    async function readStatus() {
        const init = { cache: 'no-store', credentials: 'same-origin', headers: { Accept: 'application/json' } };
        if (password !== null) {
            const bytes = Array.from(new TextEncoder().encode(':' + password), b => String.fromCharCode(b)).join('');
            init.credentials = 'omit';
            init.headers.Authorization = 'Basic ' + btoa(bytes);
        }
        try {
            const r = await fetch(opts.status, init);
            if (r.ok) return await r.json();
        } catch (e) {
            // answered below
        }
        return null;
    }

    function connect() {
        let url;
        try {
            url = socketUrl(opts.path, location.href);
        } catch (e) {
            setState(e.message);
            return;
        }
        rfb = new RFB(screen, url, { shared: true });
        rfb.viewOnly = true;  // until the role is known
        rfb.focusOnClick = false;
        rfb.scaleViewport = opts.scale;
        rfb.qualityLevel = opts.quality;
        rfb.compressionLevel = opts.compression;
        rfb.background = '#333';
        watchPowerFailure(rfb, () => say(`${lastPower || 'The power action'} was not carried out: the gateway ` +
            'refused it (the role does not allow it, or the BMC is not connected)'));
        rfb.addEventListener('credentialsrequired', async () => {
            setState('Password needed');
            const pw = await askPassword();
            if (pw === null) {
                setState('Not logged in');
                rfb.disconnect();
                return;
            }
            password = pw;
            setState('Connecting');
            rfb.sendCredentials({ password: pw });
        });
        rfb.addEventListener('securityfailure', e => {
            setState(`Log-in refused${e.detail.reason ? ': ' + e.detail.reason : ''}`);
        });
        rfb.addEventListener('desktopname', e => {
            if (!consoleName()) setHost(e.detail.name.replace(/^BMC /, ''));
        });
        rfb.addEventListener('capabilities', apply);
        rfb.addEventListener('connect', async () => {
            connected = true;
            setState('Reading the role');
            const got = await readStatus();
            if (!connected) return;
            info = got || (password !== null ? {} : null);
            if (consoleName()) setHost(consoleName());
            setState(info ? 'Connected' : 'Connected; the role is unknown, so watch only');
            apply();
            focusScreen();
        });
        rfb.addEventListener('disconnect', e => {
            const was = connected;
            connected = false;
            apply();
            if (!html.dataset.state.startsWith('Log-in refused') && html.dataset.state !== 'Not logged in')
                setState(was ? (e.detail.clean ? 'Disconnected' : 'Connection lost') : 'Could not connect');
            reconnect.hidden = false;
        });
        apply();
    }

    connect();
    return { get rfb() { return rfb; }, bar, tools, screen, setState, say };
}

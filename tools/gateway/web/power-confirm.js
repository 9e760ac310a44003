// Served by the gateway next to noVNC's page: every power button asks first, naming the
// action and the server, with Cancel the default (Enter or Escape cancels). A click that
// is not confirmed never reaches noVNC's own handler.
'use strict';
(function () {
    // noVNC's buttons and what the gateway does for each (its XVP mapping).
    const actions = {
        noVNC_shutdown_button: { verb: 'Shut down', what: "The managed server's operating system is asked to shut down." },
        noVNC_reboot_button: { verb: 'Reset', what: 'The managed server restarts at once; unsaved work on it is lost.' },
        noVNC_reset_button: { verb: 'Reset', what: 'The managed server restarts at once; unsaved work on it is lost.' },
    };
    let confirmed = null;  // the button whose next click has been confirmed

    // The desktop name the gateway sends after VNC authentication: "BMC HOST".
    function host() {
        const title = document.title.replace(/ - noVNC$/, '');
        return title && title !== 'noVNC' ? title.replace(/^BMC /, '') : 'this gateway';
    }

    function ask(button, action) {
        const old = document.getElementById('corvane_power_confirm');
        if (old) old.remove();
        const box = document.createElement('div');
        box.id = 'corvane_power_confirm';
        box.setAttribute('role', 'alertdialog');
        box.setAttribute('aria-modal', 'true');
        // Styles through the object model, which a page's style-src policy leaves alone.
        Object.assign(box.style, {
            position: 'fixed', inset: '0', zIndex: '100000', display: 'flex', alignItems: 'center',
            justifyContent: 'center', background: 'rgba(0,0,0,0.5)', font: '14px sans-serif',
        });
        const panel = document.createElement('div');
        Object.assign(panel.style, {
            background: '#fff', color: '#000', padding: '16px 20px', borderRadius: '6px', maxWidth: '420px',
            boxShadow: '0 4px 20px rgba(0,0,0,0.5)',
        });
        const title = document.createElement('div');
        title.id = 'corvane_power_question';
        Object.assign(title.style, { fontWeight: 'bold', marginBottom: '8px' });
        title.textContent = `${action.verb} the server managed by ${host()}?`;
        const text = document.createElement('div');
        text.textContent = action.what;
        const row = document.createElement('div');
        Object.assign(row.style, { marginTop: '14px', textAlign: 'right' });
        const ok = document.createElement('button');
        ok.id = 'corvane_power_ok';
        ok.textContent = action.verb;
        const cancel = document.createElement('button');
        cancel.id = 'corvane_power_cancel';
        cancel.textContent = 'Cancel';
        cancel.style.marginLeft = '8px';
        row.append(ok, cancel);
        panel.append(title, text, row);
        box.append(panel);
        const close = () => box.remove();
        cancel.addEventListener('click', close);
        ok.addEventListener('click', () => {
            close();
            confirmed = button;
            button.click();
        });
        // Keys stay in the dialog: Escape cancels, Tab moves between the two buttons only.
        box.addEventListener('keydown', e => {
            e.stopPropagation();
            if (e.key === 'Escape') {
                e.preventDefault();
                close();
            } else if (e.key === 'Tab') {
                e.preventDefault();
                (document.activeElement === ok ? cancel : ok).focus();
            }
        }, true);
        box.addEventListener('click', e => { if (e.target === box) close(); });
        document.body.append(box);
        cancel.focus();
    }

    // Capture phase on the window: runs before the button's own listener.
    window.addEventListener('click', e => {
        const button = e.target;
        const action = button && actions[button.id];
        if (!action) return;
        if (confirmed === button) {
            confirmed = null;
            return;
        }
        e.stopImmediatePropagation();
        e.preventDefault();
        ask(button, action);
    }, true);
})();

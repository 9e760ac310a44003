package corvane.viewer;

import corvane.input.HidKey;
import java.awt.Component;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import javax.swing.ButtonGroup;
import javax.swing.JCheckBoxMenuItem;
import javax.swing.JComponent;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JPopupMenu;
import javax.swing.JRadioButtonMenuItem;
import javax.swing.event.PopupMenuEvent;
import javax.swing.event.PopupMenuListener;

/**
 * The window's menu bar, and its copy as a popup for full screen (F8). The items' state (what
 * is enabled, which choice is checked) lives in the bar's items; the popup triggers them.
 */
final class ViewerMenus {
    private final ViewerWindow window;
    private final ConsoleActions actions;
    private final JMenuBar bar;
    // Items that need a live session; disabled while there is none.
    private final List<JComponent> live = new ArrayList<>();
    private JMenuItem reconnectItem, stopRecordingItem, replayItem, stopPlaybackItem;
    private boolean isLive, recording, playback;
    private final JRadioButtonMenuItem[] levelItems = new JRadioButtonMenuItem[12];
    private JRadioButtonMenuItem mode420, mode444, fitItem, oneItem;
    private JMenu langMenu;
    private final ButtonGroup langGroup = new ButtonGroup();
    private final Map<String, JRadioButtonMenuItem> langItems = new HashMap<>();
    private JCheckBoxMenuItem fullScreenItem, pointerItem;
    private final JPopupMenu popup = new JPopupMenu("corvane");

    ViewerMenus(ViewerWindow window, ConsoleActions actions, boolean fit) {
        this.window = window;
        this.actions = actions;
        bar = build(fit);
        // However the popup closes (an item, Escape, a click elsewhere), full screen takes
        // the keyboard back.
        popup.addPopupMenuListener(new PopupMenuListener() {
            @Override
            public void popupMenuWillBecomeVisible(PopupMenuEvent e) {}

            @Override
            public void popupMenuWillBecomeInvisible(PopupMenuEvent e) {
                window.regrab();
            }

            @Override
            public void popupMenuCanceled(PopupMenuEvent e) {}
        });
    }

    JMenuBar bar() {
        return bar;
    }

    private static JMenuItem item(String name, Runnable action) {
        JMenuItem i = new JMenuItem(name);
        i.addActionListener(e -> action.run());
        return i;
    }

    private JMenuItem liveItem(String name, Runnable action) {
        JMenuItem i = item(name, action);
        live.add(i);
        return i;
    }

    private JMenuItem powerItem(String name, String verb, String consequence, ConsoleActions.PowerAction action) {
        return liveItem(name, () -> actions.power(name, verb, consequence, action));
    }

    private JMenuBar build(boolean fit) {
        JMenuBar bar = new JMenuBar();

        JMenu console = new JMenu("Console");
        console.add(liveItem("Refresh screen", actions::refresh));
        console.add(item("Save screenshot...", actions::saveScreenshot));
        console.addSeparator();
        console.add(liveItem("Start recording...", actions::startRecording));
        stopRecordingItem = console.add(item("Stop recording", actions::stopRecording));
        console.add(item("Open recording for playback...", actions::openRecording));
        replayItem = console.add(item("Replay recording from start", actions::replay));
        stopPlaybackItem = console.add(item("Stop playback", actions::stopPlayback));
        console.addSeparator();
        console.add(liveItem("Type clipboard text", actions::typeClipboard));
        console.add(layoutMenu());
        console.add(liveItem("Synchronise mouse", actions::syncMouse));
        console.addSeparator();
        reconnectItem = item("Reconnect", window::reconnect);
        reconnectItem.setEnabled(false);
        console.add(reconnectItem);
        console.add(item("Exit", window::close));
        bar.add(console);

        JMenu power = new JMenu("Power");
        power.add(powerItem("Power on", "Power on", "The managed server will start.", v -> v.setPowerOn()));
        power.add(powerItem("Power off", "Power off", "The managed server is switched off at once, without shutting down.",
                v -> v.setPowerOff()));
        power.add(powerItem("Soft power off", "Shut down", "The managed server's operating system is asked to shut down.",
                v -> v.setSoftPowerOff()));
        power.add(powerItem("Reset", "Reset", "The managed server restarts at once; unsaved work on it is lost.",
                v -> v.setPowerReset()));
        power.addSeparator();
        power.add(liveItem("Show power status", actions::showPowerStatus));
        bar.add(power);

        JMenu keys = new JMenu("Keys");
        String[][] combos = {
            {"Ctrl+Alt+Del", "ctrl+alt+delete"}, {"Ctrl+Alt+Backspace", "ctrl+alt+backspace"},
            {"Alt+Tab", "alt+tab"}, {"Alt+F4", "alt+f4"}, {"Ctrl+Esc", "ctrl+esc"},
            {"Print Screen", "print"}, {"Alt+Print Screen", "alt+print"}, {"Windows key", "super"},
            {"Alt+SysRq", "alt+print"}, {"F8", "f8"}, {"F10", "f10"}, {"Menu key", "menu"},
        };
        for (String[] c : combos) keys.add(item(c[0], () -> actions.sendCombo(c[1])));
        JMenu vt = new JMenu("Ctrl+Alt+F1 to F12");
        for (int i = 1; i <= 12; i++) {
            String combo = "ctrl+alt+f" + i;
            vt.add(item("Ctrl+Alt+F" + i, () -> actions.sendCombo(combo)));
        }
        keys.add(vt);
        keys.addSeparator();
        keys.add(item("Toggle Caps Lock", () -> actions.lockKey(HidKey.USAGE_CAPS_LOCK)));
        keys.add(item("Toggle Num Lock", () -> actions.lockKey(HidKey.USAGE_NUM_LOCK)));
        keys.add(item("Toggle Scroll Lock", () -> actions.lockKey(HidKey.USAGE_SCROLL_LOCK)));
        live.add(keys);
        bar.add(keys);

        JMenu view = new JMenu("View");
        ButtonGroup g = new ButtonGroup();
        fitItem = new JRadioButtonMenuItem("Scale to fit", fit);
        oneItem = new JRadioButtonMenuItem("1:1", !fit);
        fitItem.addActionListener(e -> window.setFit(true));
        oneItem.addActionListener(e -> window.setFit(false));
        g.add(fitItem);
        g.add(oneItem);
        view.add(fitItem);
        view.add(oneItem);
        view.addSeparator();
        fullScreenItem = new JCheckBoxMenuItem("Full screen (Ctrl+Alt+Shift+F; F8 for this menu)");
        fullScreenItem.addActionListener(e -> window.setFullScreen(fullScreenItem.isSelected()));
        view.add(fullScreenItem);
        pointerItem = new JCheckBoxMenuItem("Show local pointer over the remote cursor");
        pointerItem.addActionListener(e -> window.view().setShowLocalPointer(pointerItem.isSelected()));
        view.add(pointerItem);
        view.addSeparator();
        view.add(liveItem("Copy screen text", actions::copyScreenText));
        bar.add(view);

        JMenu video = new JMenu("Video");
        JMenu quality = new JMenu("Quality");
        ButtonGroup lg = new ButtonGroup();
        for (int l = 0; l <= 11; l++) {
            int chosen = l;
            String name = "Level " + l + (l == 0 ? " (smallest)" : l == 11 ? " (best)" : "");
            JRadioButtonMenuItem it = new JRadioButtonMenuItem(name);
            it.addActionListener(e -> actions.setVideo(chosen, actions.mode()));
            lg.add(it);
            levelItems[l] = it;
            quality.add(it);
        }
        video.add(quality);
        JMenu sampling = new JMenu("Colour sub-sampling");
        ButtonGroup sg = new ButtonGroup();
        mode420 = new JRadioButtonMenuItem("4:2:0 (less bandwidth)");
        mode444 = new JRadioButtonMenuItem("4:4:4 (sharper text)");
        mode420.addActionListener(e -> actions.setVideo(actions.level(), 422));
        mode444.addActionListener(e -> actions.setVideo(actions.level(), 444));
        sg.add(mode420);
        sg.add(mode444);
        sampling.add(mode420);
        sampling.add(mode444);
        video.add(sampling);
        video.add(item("Quality of service...", actions::askQos));
        video.add(item("Show current settings", actions::showVideoSettings));
        live.add(video);
        bar.add(video);

        langMenu = new JMenu("Language");
        langMenu.add(item("Ask the BMC for its on-screen language", actions::askScreenLanguage));
        langMenu.add(item("Set the on-screen language...", actions::askLanguage));
        live.add(langMenu);
        bar.add(langMenu);

        for (int i = 0; i < bar.getMenuCount(); i++) {
            JMenu m = bar.getMenu(i);
            String name = m.getText();
            traceWhenShown(m.getPopupMenu(), name);
            for (Component c : m.getMenuComponents()) {
                if (c instanceof JMenu sub) traceWhenShown(sub.getPopupMenu(), name + "/" + sub.getText());
            }
        }
        return bar;
    }

    // The layouts offered for typing; any other the X keyboard database knows by name.
    private static final String[][] LAYOUTS = {
        {"us", "English (US)"}, {"gb", "English (UK)"}, {"de", "German"}, {"fr", "French"}, {"es", "Spanish"},
        {"it", "Italian"}, {"ch", "Swiss"}, {"se", "Swedish"}, {"no", "Norwegian"}, {"dk", "Danish"},
        {"fi", "Finnish"}, {"pt", "Portuguese"}, {"be", "Belgian"}, {"nl", "Dutch"}, {"pl", "Polish"},
        {"cz", "Czech"}, {"hu", "Hungarian"}, {"jp", "Japanese"},
    };
    private final ButtonGroup layoutGroup = new ButtonGroup();
    private final Map<String, JRadioButtonMenuItem> layoutItems = new HashMap<>();
    private JMenu layoutMenu;

    private JMenu layoutMenu() {
        layoutMenu = new JMenu("Layout for typing");
        for (String[] l : LAYOUTS) {
            JRadioButtonMenuItem it = new JRadioButtonMenuItem(l[0] + " (" + l[1] + ")");
            it.addActionListener(e -> actions.setTypingLayout(l[0]));
            layoutGroup.add(it);
            layoutItems.put(l[0], it);
            layoutMenu.add(it);
        }
        layoutMenu.addSeparator();
        layoutMenu.add(item("Other...", actions::askTypingLayout));
        typingLayoutChosen(actions.typingLayout());
        return layoutMenu;
    }

    /** Checks the layout's item, adding one for a layout not in the list. */
    void typingLayoutChosen(String layout) {
        JRadioButtonMenuItem it = layoutItems.get(layout);
        if (it == null) {
            it = new JRadioButtonMenuItem(layout);
            it.addActionListener(e -> actions.setTypingLayout(layout));
            layoutGroup.add(it);
            layoutItems.put(layout, it);
            layoutMenu.insert(it, layoutMenu.getMenuComponentCount() - 2);
        }
        it.setSelected(true);
    }

    private static void traceWhenShown(JPopupMenu menu, String path) {
        menu.addPopupMenuListener(new PopupMenuListener() {
            @Override
            public void popupMenuWillBecomeVisible(PopupMenuEvent e) {
                ViewerTrace.items(menu, path);
            }

            @Override
            public void popupMenuWillBecomeInvisible(PopupMenuEvent e) {}

            @Override
            public void popupMenuCanceled(PopupMenuEvent e) {}
        });
    }

    /** Items that need a session on or off; Reconnect the other way round. */
    void setLive(boolean on) {
        isLive = on;
        for (JComponent c : live) c.setEnabled(on);
        reconnectItem.setEnabled(!on && window.canReconnect());
        if (!on) playback = false;
        showRunning();
    }

    // What there is to stop: only a recording or a playback under way.
    private void showRunning() {
        stopRecordingItem.setEnabled(isLive && recording);
        replayItem.setEnabled(isLive && playback);
        stopPlaybackItem.setEnabled(isLive && playback);
    }

    void recordingChanged(boolean on) {
        recording = on;
        showRunning();
    }

    void playbackChanged(boolean on) {
        playback = on;
        showRunning();
    }

    void reconnectEnabled(boolean on) {
        reconnectItem.setEnabled(on);
    }

    void fullScreenChosen(boolean on) {
        fullScreenItem.setSelected(on);
    }

    void fitChosen(boolean fit) {
        fitItem.setSelected(fit);
        oneItem.setSelected(!fit);
    }

    void showVideoChoice(int level, int mode) {
        for (int i = 0; i < levelItems.length; i++) levelItems[i].setSelected(i == level);
        mode420.setSelected(mode == 422);
        mode444.setSelected(mode == 444);
    }

    /** Checks the language's item, adding it the first time. */
    void languageChosen(int first, int second) {
        String key = first + "," + second;
        JRadioButtonMenuItem it = langItems.get(key);
        if (it == null) {
            it = new JRadioButtonMenuItem("Language " + first + ", variant " + second);
            it.addActionListener(e -> actions.setLanguage(first, second));
            if (langItems.isEmpty()) langMenu.addSeparator();
            langGroup.add(it);
            langItems.put(key, it);
            langMenu.add(it);
        }
        it.setSelected(true);
    }

    /** The bar's menus as a popup over the screen (F8 in full screen). */
    void showPopup(Component over) {
        popup.removeAll();
        for (int i = 0; i < bar.getMenuCount(); i++) {
            JMenu src = bar.getMenu(i);
            JMenu copy = new JMenu(src.getText());
            for (Component c : src.getMenuComponents()) {
                if (c instanceof JMenuItem) copy.add(mirror((JMenuItem) c));
                else copy.addSeparator();
            }
            popup.add(copy);
        }
        popup.show(over, 20, 20);
        ViewerTrace.line("viewer-popup open");
    }

    // A popup entry that triggers the bar's item (so its state and check marks stay in one place).
    private JMenuItem mirror(JMenuItem src) {
        if (src instanceof JMenu) {
            JMenu m = new JMenu(src.getText());
            for (Component c : ((JMenu) src).getMenuComponents()) {
                if (c instanceof JMenuItem) m.add(mirror((JMenuItem) c));
            }
            m.setEnabled(src.isEnabled());
            return m;
        }
        JMenuItem it = src instanceof JRadioButtonMenuItem || src instanceof JCheckBoxMenuItem
                ? new JCheckBoxMenuItem(src.getText(), src.isSelected()) : new JMenuItem(src.getText());
        it.setEnabled(src.isEnabled());
        it.addActionListener(e -> {
            src.doClick(0);
            window.regrab();
        });
        return it;
    }
}

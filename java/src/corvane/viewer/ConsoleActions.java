package corvane.viewer;

import corvane.input.HidKey;
import corvane.input.LayoutTyping;
import corvane.jni.ToolNatives;
import corvane.session.ConsoleSession;
import corvane.session.ScreenText;
import corvane.ui.RemoteVideo;
import java.awt.Toolkit;
import java.awt.datatransfer.DataFlavor;
import java.awt.datatransfer.StringSelection;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;
import javax.swing.JFileChooser;
import javax.swing.JOptionPane;
import javax.swing.SwingUtilities;
import javax.swing.filechooser.FileNameExtensionFilter;

/**
 * What the menus do to the console: screenshots, recording and playback, typing, keys,
 * power, video settings and the on-screen language. Event thread; the natives they call run
 * on the window's input thread.
 */
final class ConsoleActions {
    private final ViewerWindow window;
    // Chosen video settings: the library reports the BMC's, which lag behind a choice.
    private volatile int level = -1;
    private volatile int mode = 444;
    private volatile int langFirst = Integer.MIN_VALUE, langSecond;

    ConsoleActions(ViewerWindow window) {
        this.window = window;
    }

    int level() {
        return level;
    }

    int mode() {
        return mode;
    }

    private ConsoleSession session() {
        return window.session();
    }

    // Runs on the input thread; the line it returns goes to the status line.
    private void thenSay(java.util.function.Supplier<String> job) {
        window.io(() -> {
            String line = job.get();
            if (line != null) SwingUtilities.invokeLater(() -> window.say(line));
        });
    }

    // ---- screen, recording, playback ----

    // Tests answer the file dialogs: given the dialog's title and suggested file, the choice.
    static volatile java.util.function.BiFunction<String, File, File> chooserForTest;
    // The folder of the last file chosen; first the working directory.
    private File folder = new File(System.getProperty("user.dir"));

    // A save dialog suggests a file named after the host and the time, with the extension.
    private File chooseFile(String title, boolean save, String ext) {
        File suggested = null;
        if (save) {
            String stamp = new java.text.SimpleDateFormat("yyyyMMdd-HHmmss").format(new java.util.Date());
            String host = window.host().replaceAll("[^A-Za-z0-9._-]", "_");
            suggested = new File(folder, host + "-" + stamp + "." + (ext == null ? "rec" : ext));
        }
        File f;
        if (chooserForTest != null) {
            f = chooserForTest.apply(title, suggested);
            if (f == null) return null;
        } else {
            JFileChooser fc = new JFileChooser(folder);
            fc.setDialogTitle(title);
            if (ext != null) fc.setFileFilter(new FileNameExtensionFilter(ext.toUpperCase() + " files", ext));
            if (suggested != null) fc.setSelectedFile(suggested);
            int r = save ? fc.showSaveDialog(window.frame()) : fc.showOpenDialog(window.frame());
            if (r != JFileChooser.APPROVE_OPTION) return null;
            f = fc.getSelectedFile();
        }
        if (f.getAbsoluteFile().getParentFile() != null) folder = f.getAbsoluteFile().getParentFile();
        if (save && ext != null && !f.getName().contains(".")) f = new File(f.getPath() + "." + ext);
        return f;
    }

    void saveScreenshot() {
        BufferedImage img = session().snapshot();
        if (img == null) {
            JOptionPane.showMessageDialog(window.frame(), "No screen received yet.");
            return;
        }
        File f = chooseFile("Save screenshot", true, "png");
        if (f == null) return;
        try {
            PrivateFiles.writeWhole(f.toPath(), out -> {
                if (!ImageIO.write(img, "png", out)) throw new IOException("no PNG writer");
            });
            window.setMessage("Screenshot saved to " + f);
        } catch (IOException e) {
            JOptionPane.showMessageDialog(window.frame(), "Cannot write " + f + ": " + e.getMessage(), "Screenshot",
                    JOptionPane.ERROR_MESSAGE);
        }
        window.updateStatus();
    }

    void startRecording() {
        File f = chooseFile("Record the screen into", true, null);
        if (f == null) return;
        String path = ConsoleSession.shortPath(f);
        try {
            PrivateFiles.prepare(f.toPath());
        } catch (IOException e) {
            JOptionPane.showMessageDialog(window.frame(), "Cannot record into " + f + ": " + e.getMessage(), "Recording",
                    JOptionPane.ERROR_MESSAGE);
            return;
        }
        if (session().startRecording(path)) {
            window.setRecording(true);
            window.setMessage("Recording into " + f);
        } else {
            JOptionPane.showMessageDialog(window.frame(), "Cannot record into " + f
                    + "\n(a recording may be running already, or the path is too long: at most 63 bytes).",
                    "Recording", JOptionPane.ERROR_MESSAGE);
        }
        window.updateStatus();
    }

    void stopRecording() {
        if (session().stopRecording()) {
            window.setRecording(false);
            window.setMessage("Recording stopped; the file is complete after the next frame.");
        } else {
            window.setMessage("No recording is running (an armed recording starts with the next frame).");
        }
        window.updateStatus();
    }

    /**
     * Plays a recording in a window of its own, with pause, seek and speed. A live session goes
     * on beside it with input to the BMC off until the window closes (the library's playback
     * in the console window can neither pause nor seek); a lost one is let go.
     */
    void openRecording() {
        File f = chooseFile("Play a recording", false, null);
        if (f == null) return;
        boolean live = !session().isLost();
        if (live) {
            window.view().releaseAll();
        } else {
            // The library decodes the file on its own, with no session beside it.
            ConsoleSession s = session();
            s.stopFrameLoop(2000);
            s.destroy();
        }
        PlaybackWindow p = new PlaybackWindow(f, live ? "input to the BMC is off" : "no BMC: a file played alone");
        window.playbackOpened(p);
        p.show();
        window.setMessage("Playing " + f + " in a window of its own"
                + (live ? "; input to the BMC is off until it closes" : ""));
        window.updateStatus();
    }

    void replay() {
        for (PlaybackWindow p : window.players()) p.replay();
    }

    void stopPlayback() {
        window.stopPlayers();
    }

    // ---- keys ----

    // Keys from the menus are input too: none reaches the BMC while a recording is shown.
    private boolean blocked() {
        if (!window.inputBlocked()) return false;
        window.say("Not sent: input to the BMC is off while a recording plays");
        return true;
    }

    // The server's keyboard layout for typing, kept from one run to the next.
    private static final java.util.prefs.Preferences PREFS = java.util.prefs.Preferences.userRoot().node("corvane/viewer");

    String typingLayout() {
        return PREFS.get("typingLayout", "us");
    }

    void setTypingLayout(String layout) {
        PREFS.put("typingLayout", layout);
        try {
            PREFS.flush();
        } catch (java.util.prefs.BackingStoreException e) {
            // Kept for this run only.
        }
        window.say("Typing on the " + layout + " layout");
    }

    void askTypingLayout() {
        String l = JOptionPane.showInputDialog(window.frame(),
                "Keyboard layout of the server, as setxkbmap names it (for example de, fr, gb, us(intl)):", typingLayout());
        if (l == null || l.isBlank()) return;
        try {
            LayoutTyping.map(l.trim(), "");
        } catch (IllegalArgumentException e) {
            JOptionPane.showMessageDialog(window.frame(), "Layout " + l.trim() + ": " + e.getMessage(), "Layout",
                    JOptionPane.ERROR_MESSAGE);
            return;
        }
        setTypingLayout(l.trim());
        window.menus().typingLayoutChosen(l.trim());
    }

    /**
     * Types the local clipboard's text as the keys of the chosen layout; a text with any
     * character the layout has no key for is not typed at all.
     */
    void typeClipboard() {
        if (blocked()) return;
        String text;
        try {
            text = (String) Toolkit.getDefaultToolkit().getSystemClipboard().getData(DataFlavor.stringFlavor);
        } catch (Exception e) {
            window.say("The clipboard holds no text");
            return;
        }
        String layout = typingLayout();
        LayoutTyping typing;
        try {
            typing = LayoutTyping.map(layout, text);
        } catch (IllegalArgumentException e) {
            window.say("Nothing typed: layout " + layout + ": " + e.getMessage());
            return;
        }
        String bad = typing.undeliverable();
        if (!bad.isEmpty()) {
            window.say("Nothing typed: layout " + layout + " has no key for " + bad);
            return;
        }
        ConsoleSession s = session();
        thenSay(() -> "Typed " + typing.send(s::key, 0) + " characters from the clipboard (layout " + layout + ")");
    }

    /**
     * Puts the screen's text on the local clipboard: exact on a text screen, recognised on a
     * graphic one (which may take a second, so off the event thread).
     */
    void copyScreenText() {
        ConsoleSession s = session();
        thenSay(() -> {
            String text = ScreenText.read(s, null, ScreenText.AUTO).text();
            if (text.isEmpty()) return "No text found on the screen";
            SwingUtilities.invokeLater(() -> Toolkit.getDefaultToolkit().getSystemClipboard()
                    .setContents(new StringSelection(text), null));
            return "Copied " + text.lines().count() + " lines of screen text to the clipboard";
        });
    }

    void sendCombo(String combo) {
        if (blocked()) return;
        List<HidKey> keys = new ArrayList<>();
        for (String part : combo.split("\\+")) keys.add(HidKey.forName(part));
        ConsoleSession s = session();
        window.io(() -> s.combo(keys.toArray(new HidKey[0])));
        window.focusScreen();
    }

    void lockKey(int usage) {
        if (blocked()) return;
        ConsoleSession s = session();
        window.io(() -> s.video().changeLEDstate(0, usage));
    }

    void syncMouse() {
        ConsoleSession s = session();
        window.io(() -> s.video().syncMouse());
    }

    void refresh() {
        session().video().refresh();
    }

    // ---- power ----

    interface PowerAction {
        void send(RemoteVideo v);
    }

    /** Asks first (Cancel the default, the host named), then sends. */
    void power(String name, String verb, String consequence, PowerAction action) {
        String host = window.host();
        Object[] options = {verb, "Cancel"};
        int r = JOptionPane.showOptionDialog(window.frame(), verb + " the server managed by " + host + "?\n" + consequence,
                verb + " - " + host, JOptionPane.DEFAULT_OPTION, JOptionPane.WARNING_MESSAGE, null, options, options[1]);
        if (r != 0) return;
        ConsoleSession s = session();
        if (s.isLost()) {
            window.setMessage(name + " not sent: there is no console session");
        } else {
            window.io(() -> action.send(s.video()));
            window.setMessage(name + " sent to " + host);
        }
        window.updateStatus();
    }

    void showPowerStatus() {
        ConsoleSession s = session();
        thenSay(() -> {
            s.video().updateInfo();
            // Shown only once the BMC has answered: the value before is no state it reported.
            long until = System.nanoTime() + 10_000_000_000L;
            while (!ToolNatives.powerStatusAnswered() && System.nanoTime() - until < 0 && !s.isLost()) {
                try {
                    Thread.sleep(20);
                } catch (InterruptedException e) {
                    return null;
                }
            }
            if (!ToolNatives.powerStatusAnswered()) return "Server power: no answer from the BMC";
            int p = s.video().getPowerStatus();
            return "Server power: " + (p == 0 ? "off" : p == 1 ? "on" : "status " + p);
        });
    }

    // ---- video settings and language ----

    // The settings the session started with, once the first frame is there (input thread).
    void learnVideoSettings() {
        ConsoleSession s = session();
        int l = s.video().getScreenLevel(), m = s.video().getScreenMode();
        SwingUtilities.invokeLater(() -> {
            if (level < 0) level = l;
            if (m == 422 || m == 444) mode = m;
            window.menus().showVideoChoice(level, mode);
        });
    }

    void setVideo(int newLevel, int newMode) {
        level = newLevel < 0 ? 0 : newLevel;
        mode = newMode;
        window.menus().showVideoChoice(level, mode);
        int l = level, m = mode;
        ConsoleSession s = session();
        window.io(() -> s.video().changeScreenInfo(l, m));
        window.say("Video: quality level " + l + ", " + (m == 422 ? "4:2:0" : "4:4:4") + " colour");
    }

    void showVideoSettings() {
        ConsoleSession s = session();
        thenSay(() -> "Video: encoding " + s.video().getPlatVer() + ", quality level " + level + ", "
                + (mode == 422 ? "4:2:0" : "4:4:4") + " colour");
    }

    void askQos() {
        String s = JOptionPane.showInputDialog(window.frame(), "Quality-of-service parameters (three numbers):", "0 0 0");
        if (s == null) return;
        String[] p = s.trim().split("[\\s,]+");
        try {
            int a = Integer.parseInt(p[0]), b = Integer.parseInt(p[1]), c = Integer.parseInt(p[2]);
            ConsoleSession cs = session();
            window.io(() -> cs.video().setQosParameter(a, b, c));
        } catch (RuntimeException e) {
            JOptionPane.showMessageDialog(window.frame(), "Please give three whole numbers.");
        }
    }

    void askScreenLanguage() {
        ConsoleSession s = session();
        window.io(() -> s.video().getScreenUILang());
    }

    void setLanguage(int first, int second) {
        ConsoleSession s = session();
        window.io(() -> s.video().setScreenUILang(first, second));
        languageReported(first, second);
    }

    void askLanguage() {
        int first = langFirst == Integer.MIN_VALUE ? 0 : langFirst, second = langFirst == Integer.MIN_VALUE ? 0 : langSecond;
        String s = JOptionPane.showInputDialog(window.frame(), "Language and variant of the BMC's on-screen menus\n"
                + "(two numbers; now " + first + " and " + second + "):", first + " " + second);
        if (s == null) return;
        String[] p = s.trim().split("[\\s,]+");
        try {
            setLanguage(Integer.parseInt(p[0]), Integer.parseInt(p[1]));
        } catch (RuntimeException e) {
            JOptionPane.showMessageDialog(window.frame(), "Please give two whole numbers, for example 0 0.");
        }
    }

    /** The BMC says (or was told) which language its menus show. */
    void languageReported(int first, int second) {
        langFirst = first;
        langSecond = second;
        window.menus().languageChosen(first, second);
        window.notice("language", "On-screen language",
                "The BMC shows its on-screen menus in language " + first + " (variant " + second + ").\n"
                        + "Use Language > Set the on-screen language... to change it.",
                JOptionPane.INFORMATION_MESSAGE);
    }
}

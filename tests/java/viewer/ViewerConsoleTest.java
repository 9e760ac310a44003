package corvane.viewer;

import static corvane.viewer.WindowFixture.await;
import static corvane.viewer.WindowFixture.awaitDialog;
import static corvane.viewer.WindowFixture.onEdt;
import static corvane.viewer.WindowFixture.pane;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import corvane.session.ConsoleSession;
import corvane.testsupport.Simulator;
import java.awt.Component;
import java.awt.event.KeyEvent;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.JDialog;
import javax.swing.JLabel;
import javax.swing.JMenu;
import javax.swing.JSeparator;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The Console menu's files and playback, and the window's details, on a real X server. */
class ViewerConsoleTest {
    @TempDir
    Path dir;

    @AfterEach
    void noChooser() {
        ConsoleActions.chooserForTest = null;
    }

    private static void answer(File f) {
        ConsoleActions.chooserForTest = (title, suggested) -> f;
    }

    private static String status(WindowFixture w) {
        try {
            return onEdt(() -> ((JLabel) WindowFixture.find(w.window.frame().getContentPane(), "status")).getText());
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    private static boolean enabled(WindowFixture w, String path) throws Exception {
        return onEdt(() -> w.item(path).isEnabled());
    }

    private static long inputLines(WindowFixture w) {
        return w.sim.log().stream().filter(l -> l.contains("key down=") || l.startsWith("pointer ") || l.contains(" pointer encrypted")).count();
    }

    // A recording of the simulator's screen, made by the window's own menu items.
    private Path record(WindowFixture w) throws Exception {
        return record(w, 6);
    }

    private Path record(WindowFixture w, int frames) throws Exception {
        Path rec = dir.resolve("r.rec");
        answer(rec.toFile());
        assertFalse(enabled(w, "Console/Stop recording"), "Stop recording enabled with nothing to stop");
        w.choose("Console/Start recording");
        await(() -> status(w).contains("REC"), 5000, "not recording");
        ConsoleSession s = ViewerWindowTest.sessionOf(w);
        long f = s.framesDecoded();
        await(() -> s.framesDecoded() > f + frames, 30000, "no frames while recording");
        assertTrue(enabled(w, "Console/Stop recording"), "Stop recording disabled while recording");
        w.choose("Console/Stop recording");
        long g = s.framesDecoded();
        await(() -> s.framesDecoded() > g + 2, 20000, "no frames after the stop");
        assertTrue(Files.size(rec) > 0, "empty recording");
        return rec;
    }

    @Test
    void whileARecordingPlaysNoInputReachesTheBmc() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--animate", "frame")) {
            Path rec = record(w);
            assertFalse(enabled(w, "Console/Stop playback"), "Stop playback enabled with nothing to stop");
            assertFalse(enabled(w, "Console/Replay recording"), "Replay enabled with nothing to replay");
            answer(rec.toFile());
            w.choose("Console/Open recording");
            await(() -> status(w).contains("PLAYBACK (input to the BMC is off)"), 5000, "the status line says nothing");
            assertEquals(1, w.window.players().size(), "no playback window");
            assertTrue(enabled(w, "Console/Stop playback"));
            long before = inputLines(w);
            w.focusScreen();
            w.key(KeyEvent.VK_Z);
            w.key(KeyEvent.VK_Z);
            Component screen = w.screen();
            w.clickAt(screen, 100, 100);
            w.choose("Keys/Ctrl+Alt+Del");
            Thread.sleep(500);
            assertEquals(1, w.window.players().size(), "the playback ended before the input was tried");
            assertEquals(before, inputLines(w), "input reached the BMC during the playback: " + w.sim.log());
            w.choose("Console/Stop playback");
            await(() -> w.window.players().isEmpty(), 10000, "the playback did not stop");
            await(() -> !status(w).contains("PLAYBACK"), 5000, "the status line still says PLAYBACK");
            w.focusScreen();
            w.key(KeyEvent.VK_Z);
            assertTrue(w.logHas("key down=1 key=0x0000001d", 5000), "no input after the playback");
        }
    }

    // Beside a live session a recording plays in a window of its own, with the same pause,
    // speed and seek as without one, while the session goes on.
    // Opens rec in a playback window, waits for its frames, pauses it and checks that it holds.
    private static PlaybackWindow openAndPause(WindowFixture w, Path rec) throws Exception {
        answer(rec.toFile());
        w.choose("Console/Open recording");
        await(() -> w.window.players().size() == 1, 5000, "no playback window");
        PlaybackWindow p = w.window.players().get(0);
        await(() -> p.framesShown() > 3, 10000, "no frames played");
        SwingUtilities.invokeAndWait(() -> button(p, "pause").doClick(0));
        Thread.sleep(200);
        long held = p.framesShown();
        Thread.sleep(600);
        assertEquals(held, p.framesShown(), "frames went on while paused");
        return p;
    }

    @Test
    void besideALiveSessionARecordingPlaysWithPauseSeekAndSpeed() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "640x480", "--animate", "frame")) {
            Path rec = record(w, 80);
            PlaybackWindow p = openAndPause(w, rec);
            // The same time at 0.25x and at 8x: the faster pace shows many times the frames.
            long[] shown = new long[2];
            String[] speeds = {"0.25x", "8x"};
            for (int i = 0; i < 2; i++) {
                String v = speeds[i];
                SwingUtilities.invokeAndWait(() -> speed(p).setSelectedItem(v));
                if (i == 0) SwingUtilities.invokeAndWait(() -> button(p, "pause").doClick(0));
                long n = p.framesShown();
                Thread.sleep(800);
                shown[i] = p.framesShown() - n;
            }
            assertTrue(shown[0] > 0 && shown[1] > 3 * shown[0], "frames in the same time at 0.25x and 8x: "
                    + shown[0] + ", " + shown[1]);
            int at = p.frameIndex();
            p.seek(0);
            await(() -> p.frameIndex() < at && p.frameIndex() < 10, 10000, "the seek did not go back: " + p.frameIndex());
            ConsoleSession s = ViewerWindowTest.sessionOf(w);
            long f = s.framesDecoded();
            await(() -> s.framesDecoded() > f, 10000, "the session stopped during the playback");
            assertTrue(status(w).contains("PLAYBACK (input to the BMC is off)"), status(w));
            SwingUtilities.invokeAndWait(() -> p.frame().dispose());
            await(() -> w.window.players().isEmpty() && !status(w).contains("PLAYBACK"), 5000,
                    "closing the playback window left the input off");
        }
    }

    // Without a session a recording plays in a window of its own, decoded from the file:
    // it pauses, goes faster, and seeks back to its start.
    @Test
    void withoutASessionARecordingPlaysAloneWithPauseSeekAndSpeed() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "640x480", "--animate", "frame")) {
            ConsoleSession s = ViewerWindowTest.sessionOf(w);
            Path rec = dir.resolve("r.rec");
            answer(rec.toFile());
            w.choose("Console/Start recording");
            long f = s.framesDecoded();
            await(() -> s.framesDecoded() > f + 40, 30000, "no frames while recording: " + (s.framesDecoded() - f));
            w.choose("Console/Stop recording");
            long g = s.framesDecoded();
            await(() -> s.framesDecoded() > g + 2, 20000, "no frames after the stop");
            // The BMC goes away.
            w.sim.close();
            JDialog lost = awaitDialog("Console session ended");
            SwingUtilities.invokeAndWait(lost::dispose);
            assertTrue(enabled(w, "Console/Open recording"), "Open recording disabled without a session");
            PlaybackWindow p = openAndPause(w, rec);
            // Faster: at 8x the frames come at least four times as fast as at 1x (25 a second).
            SwingUtilities.invokeAndWait(() -> speed(p).setSelectedItem("8x"));
            SwingUtilities.invokeAndWait(() -> button(p, "pause").doClick(0));
            long t0 = System.nanoTime(), n0 = p.framesShown();
            Thread.sleep(800);
            double rate = (p.framesShown() - n0) / ((System.nanoTime() - t0) / 1e9);
            assertTrue(rate > 4 * PlaybackWindow.FPS || p.frameIndex() > 35, "frames a second at 8x: " + rate);
            int at = p.frameIndex();
            p.seek(0);
            await(() -> p.frameIndex() < at && p.frameIndex() < 10, 10000, "the seek did not go back: " + p.frameIndex());
            assertEquals(1, w.logCount("login ok"), "the playback contacted the BMC");
        }
    }

    private static javax.swing.AbstractButton button(PlaybackWindow p, String name) {
        return (javax.swing.AbstractButton) WindowFixture.find(p.frame().getContentPane(), name);
    }

    @SuppressWarnings("unchecked")
    private static javax.swing.JComboBox<String> speed(PlaybackWindow p) {
        return (javax.swing.JComboBox<String>) WindowFixture.find(p.frame().getContentPane(), "speed");
    }

    // What the viewer saves is its owner's alone, never written through a planted link and
    // never over a file of someone else's.
    @ParameterizedTest(name = "{0} into {1}")
    @CsvSource({
        "screenshot, a new file", "screenshot, a planted link", "screenshot, someone else's file",
        "recording, a new file", "recording, a planted link", "recording, someone else's file",
    })
    void savedFilesAreTheOwnersAlone(String what, String into) throws Exception {
        Path target = dir.resolve(what.equals("screenshot") ? "out.png" : "out.rec");
        Path victim = dir.resolve("victim");
        Files.writeString(victim, "keep");
        if (into.contains("link")) Files.createSymbolicLink(target, victim);
        if (into.contains("else")) {
            Files.writeString(target, "theirs");
            UserPrincipal nobody;
            try {
                nobody = target.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
                Files.setOwner(target, nobody);
            } catch (java.io.IOException e) {
                assumeTrue(false, "cannot give a file to another user here: " + e);
            }
        }
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            await(() -> ViewerWindowTest.sessionOf(w).snapshot() != null, 15000, "no screen");
            answer(target.toFile());
            SwingUtilities.invokeLater(() -> {
                try {
                    w.item(what.equals("screenshot") ? "Console/Save screenshot" : "Console/Start recording").doClick(0);
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            });
            if (into.equals("a new file")) {
                await(() -> Files.exists(target), 10000, "nothing saved");
                if (what.equals("recording")) {
                    await(() -> status(w).contains("REC"), 5000, "not recording");
                    w.choose("Console/Stop recording");
                }
                assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(target)));
            } else {
                JDialog d = awaitDialog(what.equals("screenshot") ? "Screenshot" : "Recording");
                String text = String.valueOf(pane(d).getMessage());
                assertTrue(text.contains(into.contains("link") ? "symbolic link" : "belongs to"), text);
                SwingUtilities.invokeAndWait(d::dispose);
                assertEquals("keep", Files.readString(victim));
                if (into.contains("link")) assertTrue(Files.isSymbolicLink(target));
                else assertEquals("theirs", Files.readString(target));
                assertFalse(status(w).contains("REC"), "recording into a refused file");
            }
        }
    }

    @Test
    void saveDialogsSuggestAFileInTheLastFolder() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            await(() -> ViewerWindowTest.sessionOf(w).snapshot() != null, 15000, "no screen");
            AtomicReference<File> offered = new AtomicReference<>();
            File first = dir.resolve("first.png").toFile();
            ConsoleActions.chooserForTest = (title, suggested) -> {
                offered.set(suggested);
                return offered.get() != null && first.exists() ? null : first;
            };
            SwingUtilities.invokeAndWait(() -> w.window.actions().saveScreenshot());
            assertTrue(first.exists());
            SwingUtilities.invokeAndWait(() -> w.window.actions().saveScreenshot());
            File again = offered.get();
            assertNotNull(again, "no file suggested");
            assertEquals(dir.toFile(), again.getParentFile(), "not the folder of the last file");
            assertTrue(again.getName().matches("127\\.0\\.0\\.1-\\d{8}-\\d{6}\\.png"), again.getName());
        }
    }

    // The clipboard is typed with the keys of the layout chosen in the menu (the choice kept
    // for the next window), or, when the layout lacks a key for any character, not at all.
    @ParameterizedTest(name = "{1} on {0}")
    @CsvSource({
        "de (German), Grüße, 0a 15 2f 2d 08",
        "fr (French), été, 1f 17 1f",
        "us (English (US)), Grüße, ",
    })
    void clipboardTextIsTypedOnTheChosenLayoutOrNotAtAll(String layoutItem, String text, String usages) throws Exception {
        String layout = layoutItem.substring(0, layoutItem.indexOf(' '));
        for (int round = 0; round < 2; round++) {
            try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
                if (round == 0) w.choose("Console/Layout for typing/" + layoutItem);
                else assertTrue(onEdt(() -> w.item("Console/Layout for typing/" + layoutItem).isSelected()), "choice not kept");
                SwingUtilities.invokeAndWait(() -> java.awt.Toolkit.getDefaultToolkit().getSystemClipboard()
                        .setContents(new java.awt.datatransfer.StringSelection(text), null));
                w.choose("Console/Type clipboard text");
                if (usages == null) {
                    await(() -> status(w).contains("Nothing typed"), 5000, "no refusal: " + status(w));
                    assertTrue(status(w).contains("'ü' (U+00FC), 'ß' (U+00DF)"), status(w));
                    Thread.sleep(300);
                    assertEquals(List.of(), typed(w), "keys sent for a text that cannot be typed");
                } else {
                    await(() -> status(w).contains("Typed " + text.length() + " characters"), 5000, status(w));
                    // The status follows the send; the simulator logs each key as it arrives.
                    int want = usages.split(" ").length;
                    await(() -> typed(w).size() >= want, 5000, "keys logged: " + typed(w));
                    assertEquals(List.of(usages.split(" ")), typed(w));
                }
            }
        }
    }

    // View > Copy screen text puts what the screen shows on the clipboard: the exact cells of a
    // text screen, the recognised glyphs of a graphic one.
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "text screen, pilot3, depth=text, 640x400",
        "graphic screen, ast2100, , 1024x768",
    })
    void copyScreenTextPutsTheScreensTextOnTheClipboard(String what, String encoding, String encOpt, String size) throws Exception {
        List<String> args = new java.util.ArrayList<>(List.of("--boot-step-ms", "0", "--encoding", encoding, "--size", size,
                "--scene", "setup", "--setup-prompt-ms", "600000"));
        if (encOpt != null) args.addAll(List.of("--enc-opt", encOpt));
        try (WindowFixture w = new WindowFixture(false, args.toArray(new String[0]))) {
            ConsoleSession s = ViewerWindowTest.sessionOf(w);
            await(() -> s.framesDecoded() > 2, 20000, "no frames");
            SwingUtilities.invokeAndWait(() -> java.awt.Toolkit.getDefaultToolkit().getSystemClipboard()
                    .setContents(new java.awt.datatransfer.StringSelection("before"), null));
            w.choose("View/Copy screen text");
            await(() -> status(w).contains("Copied"), 20000, "no copy: " + status(w));
            String got = onEdt(() -> (String) java.awt.Toolkit.getDefaultToolkit().getSystemClipboard()
                    .getData(java.awt.datatransfer.DataFlavor.stringFlavor));
            assertTrue(got.contains("Press <DEL> to enter setup"), what + ": clipboard holds " + got);
        }
    }

    // The usages pressed on the BMC, modifiers left out.
    private static List<String> typed(WindowFixture w) {
        List<String> out = new java.util.ArrayList<>();
        java.util.regex.Pattern p = java.util.regex.Pattern.compile("key down=1 key=0x000000([0-9a-f]{2})");
        for (String l : w.sim.log()) {
            java.util.regex.Matcher m = p.matcher(l);
            if (m.find() && !m.group(1).startsWith("e")) out.add(m.group(1));
        }
        return out;
    }

    @Test
    void theLanguageMenuEndsWithAnItem() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--ui-lang", "3,5")) {
            JMenu lang = (JMenu) w.item("Language");
            assertFalse(onEdt(() -> lang.getMenuComponent(lang.getMenuComponentCount() - 1) instanceof JSeparator),
                    "the menu ends with a separator");
            w.choose("Language/Ask the BMC");
            await(() -> onEdtBool(() -> w.item("Language/Language 3, variant 5") != null), 10000, "no language item");
            assertFalse(onEdt(() -> lang.getMenuComponent(lang.getMenuComponentCount() - 1) instanceof JSeparator));
            assertTrue(onEdt(() -> lang.getMenuComponent(lang.getMenuComponentCount() - 2) instanceof JSeparator),
                    "no separator before the languages");
        }
    }

    // After a lost session the status line shows no frame rate it no longer has, and a console
    // busy from the start promises no last screen.
    @Test
    void aLostSessionShowsNoStaleFiguresOrScreen() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--animate", "frame",
                "--close-after", "60")) {
            JDialog lost = awaitDialog("Console session ended");
            // At once, before the status timer's next tick.
            String line = status(w);
            assertTrue(line.contains(" 0 fps") || line.startsWith("0 fps"), line);
            SwingUtilities.invokeAndWait(w.window::tickForTest);
            line = status(w);
            assertTrue(line.contains(" 0 fps") || line.startsWith("0 fps"), line);
            assertTrue(String.valueOf(pane(lost).getMessage()).contains("last screen received"));
        }
        // Another viewer holds the console: this one only ever gets 1x1 updates.
        Process[] first = new Process[1];
        try (WindowFixture w = new WindowFixture(false, sim -> first[0] = holdConsole(sim), "--boot-step-ms", "0",
                "--single-session", "--keepalive", "1")) {
            JDialog lost = awaitDialog("Console session ended");
            String text = String.valueOf(pane(lost).getMessage());
            assertTrue(text.contains("console in use") && !text.contains("last screen"), text);
            assertFalse(w.window.screenShown(), "a screen of the busy console counted as shown");
        } finally {
            if (first[0] != null) {
                first[0].destroy();
                first[0].waitFor(10, java.util.concurrent.TimeUnit.SECONDS);
            }
        }
    }

    // A recording tool in a process of its own (one session per process) holds the console.
    private Process holdConsole(Simulator sim) {
        try {
            String jar = new File(ConsoleSession.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
            ProcessBuilder pb = new ProcessBuilder(ProcessHandle.current().info().command().orElse("java"),
                    "-Djava.awt.headless=true", "-Dcorvane.library=" + System.getProperty("corvane.library"), "-jar", jar,
                    "record", "60", dir.resolve("first.rec").toString(), "--host", "127.0.0.1", "--port",
                    String.valueOf(sim.port), "--user", Simulator.USER).redirectErrorStream(true)
                    .redirectOutput(dir.resolve("first.log").toFile());
            pb.environment().put("CORVANE_PASSWORD", sim.password);
            Process p = pb.start();
            assertTrue(sim.awaitLog("login ok", 20000), "the first viewer did not log in");
            return p;
        } catch (Exception e) {
            throw new IllegalStateException(e);
        }
    }

    private static boolean onEdtBool(java.util.concurrent.Callable<Boolean> c) {
        try {
            return onEdt(c);
        } catch (Exception e) {
            return false;
        }
    }
}

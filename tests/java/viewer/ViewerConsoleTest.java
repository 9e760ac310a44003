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
        Path rec = dir.resolve("r.rec");
        answer(rec.toFile());
        assertFalse(enabled(w, "Console/Stop recording"), "Stop recording enabled with nothing to stop");
        w.choose("Console/Start recording");
        await(() -> status(w).contains("REC"), 5000, "not recording");
        ConsoleSession s = ViewerWindowTest.sessionOf(w);
        long f = s.framesDecoded();
        await(() -> s.framesDecoded() > f + 6, 20000, "no frames while recording");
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
            ViewerWindowTest.sessionOf(w).setPlaybackFrameDelay(300);
            answer(rec.toFile());
            w.choose("Console/Open recording");
            await(() -> status(w).contains("PLAYBACK (input to the BMC is off)"), 5000, "the status line says nothing");
            assertTrue(enabled(w, "Console/Stop playback"));
            long before = inputLines(w);
            w.focusScreen();
            w.key(KeyEvent.VK_Z);
            w.key(KeyEvent.VK_Z);
            Component screen = w.screen();
            w.clickAt(screen, 100, 100);
            w.choose("Keys/Ctrl+Alt+Del");
            Thread.sleep(500);
            assertTrue(ViewerWindowTest.sessionOf(w).isPlayback(), "the playback ended before the input was tried");
            assertEquals(before, inputLines(w), "input reached the BMC during the playback: " + w.sim.log());
            w.choose("Console/Stop playback");
            await(() -> !ViewerWindowTest.sessionOf(w).isPlayback(), 10000, "the playback did not stop");
            w.focusScreen();
            w.key(KeyEvent.VK_Z);
            assertTrue(w.logHas("key down=1 key=0x0000001d", 5000), "no input after the playback");
        }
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

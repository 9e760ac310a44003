package corvane.viewer;

import static corvane.viewer.WindowFixture.await;
import static corvane.viewer.WindowFixture.onEdt;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.event.KeyEvent;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.swing.JDialog;
import javax.swing.JMenu;
import javax.swing.MenuSelectionManager;
import javax.swing.SwingUtilities;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every key the viewer presses on the BMC is released there, and no release reaches it alone:
 * read from the simulator's log of key events, per connection, after sequences that take
 * the keyboard away from the screen.
 */
class ViewerKeysTest {
    interface Steps {
        void run(WindowFixture w) throws Exception;
    }

    private static final Pattern KEY = Pattern.compile("key down=(\\d) key=0x([0-9a-f]{8})");

    static Stream<Arguments> sequences() {
        return Stream.of(
                // Closing the full-screen menu without choosing gives the grab back: Alt+Tab
                // then reaches the BMC whole instead of the window manager.
                Arguments.of("F8 and Escape in full screen", false, (Steps) w -> {
                    fullScreen(w, true);
                    w.key(KeyEvent.VK_F8);
                    await(() -> menuOpen(), 5000, "F8 opened no menu");
                    w.key(KeyEvent.VK_ESCAPE);
                    await(() -> !menuOpen(), 5000, "Escape left the menu open");
                    await(w.window::isGrabbed, 5000, "the grab did not come back after the menu");
                    w.key(KeyEvent.VK_ALT, KeyEvent.VK_TAB);
                    assertTrue(w.logHas("key down=0 key=0x000000e2", 5000), "Alt not released");
                }),
                Arguments.of("a menu opened while keys are held", false, (Steps) w -> {
                    w.robot.keyPress(KeyEvent.VK_SHIFT);
                    w.robot.keyPress(KeyEvent.VK_A);
                    assertTrue(w.logHas("key down=1 key=0x00000004", 5000), "A did not reach the BMC");
                    JMenu console = (JMenu) w.item("Console");
                    w.clickAt(console, 10, console.getHeight() / 2);
                    await(() -> menuOpen(), 5000, "the menu did not open");
                    w.robot.keyRelease(KeyEvent.VK_A);
                    w.robot.keyRelease(KeyEvent.VK_SHIFT);
                    w.key(KeyEvent.VK_ESCAPE);
                    w.robot.waitForIdle();
                }),
                Arguments.of("the full-screen shortcut on and off", true, (Steps) w -> {
                    for (boolean on : new boolean[] {true, false}) {
                        w.key(KeyEvent.VK_CONTROL, KeyEvent.VK_ALT, KeyEvent.VK_SHIFT, KeyEvent.VK_F);
                        await(() -> w.window.isFullScreen() == on, 5000, "the shortcut did not switch full screen");
                        w.focusScreen();
                    }
                }),
                Arguments.of("a menu closed with Escape", true, (Steps) w -> {
                    JMenu console = (JMenu) w.item("Console");
                    w.clickAt(console, 10, console.getHeight() / 2);
                    await(() -> menuOpen(), 5000, "the menu did not open");
                    w.key(KeyEvent.VK_ESCAPE);
                    await(() -> !menuOpen(), 5000, "Escape left the menu open");
                    w.robot.waitForIdle();
                }),
                Arguments.of("focus lost while a key is held", false, (Steps) w -> {
                    w.robot.keyPress(KeyEvent.VK_A);
                    assertTrue(w.logHas("key down=1 key=0x00000004", 5000), "A did not reach the BMC");
                    JDialog other = onEdt(() -> {
                        JDialog d = new JDialog(w.window.frame(), "elsewhere");
                        d.setSize(200, 100);
                        d.setVisible(true);
                        d.toFront();
                        d.requestFocus();
                        return d;
                    });
                    java.awt.Component screen = w.screen();
                    await(() -> !screen.isFocusOwner(), 5000, "the screen kept the focus");
                    w.robot.keyRelease(KeyEvent.VK_A);
                    SwingUtilities.invokeAndWait(other::dispose);
                }),
                Arguments.of("the window closed while a key is held", false, (Steps) w -> {
                    w.robot.keyPress(KeyEvent.VK_CONTROL);
                    w.robot.keyPress(KeyEvent.VK_A);
                    assertTrue(w.logHas("key down=1 key=0x00000004", 5000), "A did not reach the BMC");
                    SwingUtilities.invokeAndWait(w.window::close);
                    assertTrue(w.exited.await(15, java.util.concurrent.TimeUnit.SECONDS), "the window did not close");
                    w.robot.keyRelease(KeyEvent.VK_A);
                    w.robot.keyRelease(KeyEvent.VK_CONTROL);
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("sequences")
    void everyKeyPressedOnTheBmcIsReleased(String name, boolean nothingSent, Steps steps) throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            try {
                steps.run(w);
            } finally {
                releaseHeld(w);
            }
            // The input thread sends in order: a key typed last is logged after all before it.
            if (!w.exited.await(0, java.util.concurrent.TimeUnit.SECONDS)) {
                w.focusScreen();
                w.key(KeyEvent.VK_Z);
                assertTrue(w.logHas("key down=0 key=0x0000001d", 5000), "the last key did not arrive");
            }
            List<String> log = new ArrayList<>(w.sim.log());
            check(log, true);
            if (nothingSent) {
                assertEquals(List.of("1:0000001d", "0:0000001d"), events(log), "the viewer's own keys reached the BMC");
            }
        }
    }

    // A key held when the session is lost is nothing to the next session: no release of it
    // may reach the BMC after the reconnect, when the keyboard leaves the screen.
    @org.junit.jupiter.api.Test
    void aLostSessionLeavesNoKeysForTheNext() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--animate", "frame",
                "--close-after-keys", "1", "--close-connections", "1")) {
            w.robot.keyPress(KeyEvent.VK_A);
            JDialog lost;
            try {
                assertTrue(w.logHas("key down=1 key=0x00000004", 5000), "A did not reach the BMC");
                await(() -> WindowFixture.dialogShowing("Console session ended"), 60000, "the session was not lost");
                lost = WindowFixture.dialog("Console session ended");
            } finally {
                w.robot.keyRelease(KeyEvent.VK_A);
            }
            SwingUtilities.invokeAndWait(lost::dispose);
            long logins = w.logCount("login ok");
            SwingUtilities.invokeAndWait(w.window::reconnect);
            await(() -> w.logCount("login ok") > logins, 30000, "no second login");
            await(() -> ViewerWindowTest.sessionOf(w).framesDecoded() > 0, 20000, "no frames after the reconnect");
            w.focusScreen();
            // The keyboard leaves the screen: whatever the viewer thinks is pressed is released.
            SwingUtilities.invokeAndWait(w.window::openViewerMenu);
            await(() -> menuOpen(), 5000, "F8 menu did not open");
            SwingUtilities.invokeAndWait(() -> MenuSelectionManager.defaultManager().clearSelectedPath());
            w.focusScreen();
            w.key(KeyEvent.VK_Z);
            assertTrue(w.logHas("key down=0 key=0x0000001d", 5000), "the last key did not arrive");
            List<String> log = new ArrayList<>(w.sim.log());
            check(log, false);
        }
    }

    // A key a failed step left down would repeat into every later test.
    private static void releaseHeld(WindowFixture w) {
        for (int k : new int[] {KeyEvent.VK_A, KeyEvent.VK_SHIFT, KeyEvent.VK_CONTROL, KeyEvent.VK_ALT}) w.robot.keyRelease(k);
    }

    private static boolean menuOpen() {
        try {
            return onEdt(() -> MenuSelectionManager.defaultManager().getSelectedPath().length > 0);
        } catch (Exception e) {
            return false;
        }
    }

    private static void fullScreen(WindowFixture w, boolean on) throws Exception {
        SwingUtilities.invokeAndWait(() -> w.window.setFullScreen(on));
        await(() -> w.window.isFullScreen() == on, 5000, "full screen not switched");
        if (on) await(w.window::isGrabbed, 5000, "keyboard not grabbed");
        w.focusScreen();
    }

    // The key events of the last connection, "DOWN:KEY".
    private static List<String> events(List<String> log) {
        List<List<String>> all = perConnection(log);
        return all.isEmpty() ? List.of() : all.get(all.size() - 1);
    }

    private static List<List<String>> perConnection(List<String> log) {
        List<List<String>> out = new ArrayList<>();
        for (String line : log) {
            if (line.contains("login ok")) out.add(new ArrayList<>());
            Matcher m = KEY.matcher(line);
            if (m.find() && !out.isEmpty()) out.get(out.size() - 1).add(m.group(1) + ":" + m.group(2));
        }
        return out;
    }

    /**
     * No release without its press on any connection; on the last one (or, with allUp, the
     * only one) every key pressed was released.
     */
    private static void check(List<String> log, boolean allUp) {
        List<List<String>> conns = perConnection(log);
        for (int c = 0; c < conns.size(); c++) {
            Map<String, Boolean> down = new LinkedHashMap<>();
            for (String e : conns.get(c)) {
                String key = e.substring(2);
                boolean press = e.startsWith("1");
                if (!press) assertTrue(down.getOrDefault(key, false), "a lone release of 0x" + key + " on connection " + c
                        + ": " + conns.get(c));
                down.put(key, press);
            }
            if (allUp || c == conns.size() - 1) {
                for (Map.Entry<String, Boolean> d : down.entrySet()) {
                    assertTrue(!d.getValue(), "0x" + d.getKey() + " left pressed on connection " + c + ": " + conns.get(c));
                }
            }
        }
    }
}

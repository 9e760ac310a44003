package corvane.viewer;

import static corvane.viewer.WindowFixture.awaitDialog;
import static corvane.viewer.WindowFixture.await;
import static corvane.viewer.WindowFixture.button;
import static corvane.viewer.WindowFixture.dialog;
import static corvane.viewer.WindowFixture.dialogsNamed;
import static corvane.viewer.WindowFixture.onEdt;
import static corvane.viewer.WindowFixture.pane;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.session.ConsoleSession;
import corvane.testsupport.Simulator;
import java.awt.Rectangle;
import java.awt.event.KeyEvent;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import javax.swing.AbstractButton;
import javax.swing.JDialog;
import javax.swing.JMenuItem;
import javax.swing.JPopupMenu;
import javax.swing.MenuSelectionManager;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The console window on a real X server, driven by menu names and real input. */
class ViewerWindowTest {
    // The status line paints into the back buffer that the menu bar paints into first: a blank
    // status line must show its background only, not what the menu bar left there.
    @Test
    void aBlankStatusLineShowsOnlyItsBackground() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            javax.swing.JLabel status = (javax.swing.JLabel) onEdt(
                    () -> WindowFixture.find(w.window.frame().getContentPane(), "status"));
            w.robot.waitForIdle();
            int other = -1;
            // The status timer may write the line during the capture: such a capture is taken again.
            for (int attempt = 0; attempt < 10 && other < 0; attempt++) {
                Rectangle[] at = new Rectangle[1];
                // As the status timer writes it: the repaint manager paints the line later.
                SwingUtilities.invokeAndWait(() -> {
                    status.setText(" ");
                    java.awt.Point p = status.getLocationOnScreen();
                    at[0] = new Rectangle(p.x, p.y, status.getWidth(), status.getHeight());
                });
                w.robot.waitForIdle();
                Thread.sleep(100);
                java.awt.image.BufferedImage got = w.robot.createScreenCapture(at[0]);
                if (!" ".equals(onEdt(status::getText))) continue;
                int background = got.getRGB(0, 0), differ = 0;
                for (int y = 0; y < got.getHeight(); y++)
                    for (int x = 0; x < got.getWidth(); x++) if (got.getRGB(x, y) != background) differ++;
                other = differ;
            }
            assertEquals(0, other, "pixels of the blank status line that are not its background");
        }
    }

    @Test
    void powerConfirmationDefaultsToCancelAndNamesTheActionAndHost() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            w.choose("Power/Reset");
            JDialog d = awaitDialog("Reset - 127.0.0.1");
            String text = String.valueOf(pane(d).getMessage());
            assertTrue(text.contains("Reset the server managed by 127.0.0.1"), text);
            // Enter takes the default button: Cancel.
            w.key(KeyEvent.VK_ENTER);
            await(() -> !d.isShowing(), 5000, "Enter did not close the dialog");
            assertFalse(w.logHas("power action", 1000), "Enter reset the server");

            w.choose("Power/Reset");
            JDialog d2 = awaitDialog("Reset - 127.0.0.1");
            AbstractButton reset = onEdt(() -> button(d2, "Reset"));
            assertTrue(w.clickToClose(d2, reset, 3), "the Reset button did not take the click");
            assertTrue(w.logHas("power action=2", 5000), "no reset after choosing Reset");
        }
    }

    @Test
    void closingRaisesNothingAndWipesTheKeptPassword() throws Exception {
        List<Throwable> escaped = Collections.synchronizedList(new ArrayList<>());
        Thread.UncaughtExceptionHandler before = Thread.getDefaultUncaughtExceptionHandler();
        PrintStream err = System.err;
        ByteArrayOutputStream captured = new ByteArrayOutputStream();
        Thread.setDefaultUncaughtExceptionHandler((t, e) -> escaped.add(e));
        // A still screen and no keep-alives: while the window closes, the BMC sends nothing.
        WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--animate", "none",
                "--keepalive", "0");
        try {
            char[] kept = w.login.password();
            assertEquals(w.sim.password, new String(kept));
            System.setErr(new PrintStream(captured, true, StandardCharsets.UTF_8));
            SwingUtilities.invokeAndWait(w.window::close);
            // The status timer and menu actions racing with the close.
            for (int i = 0; i < 5; i++) {
                SwingUtilities.invokeAndWait(w.window::tickForTest);
                JMenuItem refresh = w.item("Console/Refresh screen");
                SwingUtilities.invokeAndWait(() -> refresh.doClick(0));
                JMenuItem caps = w.item("Keys/Toggle Caps Lock");
                SwingUtilities.invokeAndWait(() -> caps.doClick(0));
            }
            assertTrue(w.exited.await(15, java.util.concurrent.TimeUnit.SECONDS));
            SwingUtilities.invokeAndWait(() -> {});
            assertEquals(List.of(), escaped);
            assertFalse(captured.toString(StandardCharsets.UTF_8).contains("Exception"), captured.toString(StandardCharsets.UTF_8));
            assertTrue(w.login.isWiped(), "password kept after the window closed");
            // The closed window's session has ended: this process may open the next one.
            ConsoleSession.open("127.0.0.1", w.sim.port, Simulator.USER, w.sim.password.toCharArray()).destroy();
        } finally {
            System.setErr(err);
            Thread.setDefaultUncaughtExceptionHandler(before);
            w.sim.close();
        }
    }

    @Test
    void withoutASessionActionsAreDisabledAndReconnectBringsItBack() throws Exception {
        // The simulator drops the first connection after 150 updates and keeps the next one.
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--animate", "frame",
                "--close-after", "150",
                "--close-connections", "1")) {
            JDialog lost = awaitDialog("Console session ended");
            for (String path : new String[] {"Power/Reset", "Power/Power off", "Console/Refresh screen", "Keys", "Video"}) {
                JMenuItem it = w.item(path);
                assertFalse(onEdt(it::isEnabled), path + " enabled without a session");
            }
            assertTrue(onEdt(() -> w.item("Console/Reconnect").isEnabled()));
            assertNull(dialog("Reset - 127.0.0.1"));
            long connections = w.logCount("login ok");
            ConsoleSession first = sessionOf(w);
            AbstractButton again = onEdt(() -> button(lost, "Reconnect"));
            await(again::isShowing, 10000, "no Reconnect button");
            assertTrue(w.clickToClose(lost, again, 3), "the Reconnect button did not take the click");
            await(() -> w.logCount("login ok") > connections, 30000, "no second login");
            await(() -> sessionOf(w) != first && sessionOf(w).framesDecoded() > 0, 20000, "no frames after Reconnect");
            // The library does not announce the size again; the new session still shows the screen.
            assertNotNull(sessionOf(w).snapshot(), "no screen after Reconnect");
            assertEquals(800, sessionOf(w).width());
            // The menus follow the session on the event thread, a moment after its first frame.
            await(() -> onEdtBool(() -> sessionOf(w) != first && w.item("Power/Reset").isEnabled()), 20000,
                    "actions still disabled after Reconnect");
            assertFalse(onEdt(() -> w.item("Console/Reconnect").isEnabled()));
        }
    }

    // Reconnect meets a BMC that refuses with its own words: the dialog shows them, not a
    // guess at the cause. A second simulator takes over the port with another password.
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "a refused login      | --refusal-text | Account locked | the BMC says \"Account locked\"",
        "no security types    | --security     | none           | the BMC says \"No security types configured\"",
    })
    void reconnectShowsTheBmcsOwnRefusal(String what, String option, String value, String expected) throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "640x480")) {
            int port = w.sim.port;
            w.sim.close();
            JDialog lost = awaitDialog("Console session ended");
            SwingUtilities.invokeAndWait(lost::dispose);
            try (Simulator other = new Simulator("--port", String.valueOf(port), option, value)) {
                assertEquals(port, other.port, "the port was taken meanwhile");
                SwingUtilities.invokeAndWait(w.window::reconnect);
                String[] text = new String[1];
                await(() -> {
                    try {
                        JDialog d = dialog("Console session ended");
                        text[0] = d == null ? null : String.valueOf(pane(d).getMessage());
                    } catch (Exception e) {
                        throw new IllegalStateException(e);
                    }
                    return text[0] != null && text[0].startsWith("Reconnect failed");
                }, 20000, "no failed reconnect");
                assertTrue(text[0].contains(expected), text[0]);
                assertFalse(text[0].contains("wrong user name or password"), text[0]);
            }
        }
    }

    @Test
    void reconnectDelaysDoubleUpToHalfAMinute() {
        assertEquals(List.of(1000L, 2000L, 4000L, 8000L, 16000L, 30000L, 30000L, 30000L),
                java.util.stream.IntStream.of(0, 1, 2, 3, 4, 5, 6, 40).mapToObj(ViewerWindow::backoffMs).toList());
    }

    @Test
    void automaticReconnectLogsInAgainByItself() throws Exception {
        try (WindowFixture w = new WindowFixture(true, "--boot-step-ms", "0", "--size", "800x600", "--animate", "frame",
                "--close-after", "20")) {
            // Two losses, each followed by a login of its own without anyone clicking.
            long end = System.currentTimeMillis() + 30000;
            while (System.currentTimeMillis() < end && logins(w) < 3) Thread.sleep(50);
            assertTrue(logins(w) >= 3, "logins: " + logins(w) + "\n" + String.join("\n", w.sim.log()));
            assertTrue(dialogsNamed("notice-lost").size() <= 1);
        }
    }

    private static long logins(WindowFixture w) {
        return w.logCount("login ok");
    }

    private static boolean onEdtBool(java.util.concurrent.Callable<Boolean> c) {
        try {
            return onEdt(c);
        } catch (Exception e) {
            return false;
        }
    }

    @Test
    void floodsOfPrivilegeAndLanguageMessagesMakeOneDialogEach() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            ConsoleSession s = sessionOf(w);
            byte[] data = new byte[256];
            byte[] who = "someone@10.1.2.3".getBytes(StandardCharsets.UTF_8);
            System.arraycopy(who, 0, data, 0, who.length);
            for (int i = 0; i < 1000; i++) {
                s.privilegeCtrl(2, 100 + i, data);
                s.getScreenUILangConf(1, i % 3);
            }
            SwingUtilities.invokeAndWait(() -> {});
            assertEquals(1, dialogsNamed("notice-privilege").size());
            assertEquals(1, dialogsNamed("notice-language").size());
            String text = String.valueOf(pane(dialogsNamed("notice-privilege").get(0)).getMessage());
            assertTrue(text.contains("1099") && text.contains("someone@10.1.2.3") && text.contains("1000 messages"), text);
            assertFalse(text.matches("(?s).*kind \\d.*"), "raw numbers: " + text);
        }
    }

    @Test
    void videoAndViewChoicesAreKeptAndChecked() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--ui-lang", "3,5",
                "--encoding", "ast2100")) {
            w.choose("Video/Quality/Level 7");
            assertTrue(w.logHas("video-settings level=7", 5000));
            w.choose("Video/Colour sub-sampling/4:2:0");
            assertTrue(w.logHas("video-settings level=7 mode=422", 5000), String.join("\n", w.sim.log()));
            assertTrue(onEdt(() -> w.item("Video/Quality/Level 7").isSelected()));
            assertFalse(onEdt(() -> w.item("Video/Quality/Level 4").isSelected()));
            assertTrue(onEdt(() -> w.item("Video/Colour sub-sampling/4:2:0").isSelected()));
            w.choose("View/1:1");
            assertTrue(onEdt(() -> w.item("View/1:1").isSelected() && !w.item("View/Scale to fit").isSelected()));
            w.choose("Language/Ask the BMC");
            await(() -> onEdtBool(() -> w.item("Language/Language 3, variant 5") != null
                    && w.item("Language/Language 3, variant 5").isSelected()), 10000, "current language not checked");
            JDialog d = awaitDialog("On-screen language");
            String text = String.valueOf(pane(d).getMessage());
            assertTrue(text.contains("language 3 (variant 5)"), text);
        }
    }

    @Test
    void overlayModeOneHidesTheLocalPointerUnlessAsked() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--encoding", "ast2100",
                "--cursor", "--overlay", "1", "--keepalive", "1")) {
            await(() -> onEdtBool(w.window::localPointerHidden), 15000, "local pointer shown over the remote cursor");
            w.choose("View/Show local pointer");
            assertFalse(onEdt(w.window::localPointerHidden));
        }
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600", "--encoding", "ast2100",
                "--cursor", "--overlay", "0")) {
            await(() -> sessionOf(w).framesDecoded() > 3, 15000, "no frames");
            assertFalse(onEdt(w.window::localPointerHidden), "pointer hidden although the video carries the cursor");
        }
    }

    @Test
    void fullScreenTakesTheKeysAndF8OpensTheMenu() throws Exception {
        try (WindowFixture w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600")) {
            w.choose("View/Full screen");
            await(() -> onEdtBool(() -> w.window.frame().isShowing() && w.window.frame().getBounds().equals(
                    w.window.frame().getGraphicsConfiguration().getBounds())), 10000, "not full screen");
            assertTrue(w.window.isFullScreen());
            await(w.window::isGrabbed, 5000, "keyboard not grabbed");
            w.focusScreen();
            w.key(KeyEvent.VK_ALT, KeyEvent.VK_TAB);
            assertTrue(w.logHas("key down=1 key=0x0000002b", 5000), "Alt+Tab did not reach the BMC");
            new ProcessBuilder("xdotool", "key", "super").inheritIO().start().waitFor();
            assertTrue(w.logHas("key down=1 key=0x000000e3", 5000), "the Super key did not reach the BMC");
            w.key(KeyEvent.VK_F8);
            await(() -> onEdtBool(() -> MenuSelectionManager.defaultManager().getSelectedPath().length > 0), 5000,
                    "F8 opened no menu");
            assertFalse(w.window.isGrabbed(), "grab kept while the menu is open");
            assertFalse(w.logHas("key=0x00000041", 500), "F8 went to the BMC");
            // Leave full screen through the menu.
            w.key(KeyEvent.VK_ESCAPE);
            SwingUtilities.invokeAndWait(() -> MenuSelectionManager.defaultManager().clearSelectedPath());
            w.focusScreen();
            w.key(KeyEvent.VK_CONTROL, KeyEvent.VK_ALT, KeyEvent.VK_SHIFT, KeyEvent.VK_F);
            await(() -> !w.window.isFullScreen(), 5000, "the key did not leave full screen");
            assertFalse(w.window.isGrabbed());
        }
    }

    static ConsoleSession sessionOf(WindowFixture w) {
        try {
            Field f = ViewerWindow.class.getDeclaredField("session");
            f.setAccessible(true);
            return (ConsoleSession) f.get(w.window);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }
}

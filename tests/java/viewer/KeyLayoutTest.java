package corvane.viewer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Keys follow the physical key: with a German or French local layout the BMC receives the
 * usage of the key's position (so the remote OS applies its own layout), set by setxkbmap
 * and typed with xdotool by key symbol.
 */
class KeyLayoutTest {
    static WindowFixture w;

    @BeforeAll
    static void open() throws Exception {
        WindowFixture.assumeDisplay();
        w = new WindowFixture(false, "--boot-step-ms", "0", "--size", "800x600");
    }

    @AfterAll
    static void close() throws Exception {
        if (w != null) {
            setxkbmap("us");
            w.close();
        }
    }

    static void setxkbmap(String layout) throws Exception {
        Process p = new ProcessBuilder("setxkbmap", layout).inheritIO().start();
        assertTrue(p.waitFor(10, TimeUnit.SECONDS) && p.exitValue() == 0, "setxkbmap " + layout);
    }

    // One copy of the log: it grows between two calls.
    static List<String> since(int from) {
        List<String> all = w.sim.log();
        return all.subList(from, all.size());
    }

    // layout, xdotool key symbols, usages that must arrive pressed in this order
    @ParameterizedTest(name = "{0}: {1}")
    @CsvSource(delimiter = ';', value = {
        "us; a; 04",
        "us; shift+7; e1 24",
        "us; z; 1d",
        "de; shift+7; e1 24",       // '/' on a German board: the 7 key with Shift
        "de; adiaeresis; 34",       // the key right of L
        "de; z; 1c",                // Z sits where US boards have Y
        "de; ssharp; 2d",           // right of 0
        "fr; a; 14",                // A sits where US boards have Q
        "fr; ampersand; 1e",        // the 1 key, unshifted
        "fr; m; 33",                // right of L
    })
    void theUsageOfThePhysicalKeyArrives(String layout, String keys, String usages) throws Exception {
        setxkbmap(layout);
        w.focusScreen();
        int from = w.sim.log().size();
        Process p = new ProcessBuilder("xdotool", "key", "--clearmodifiers", keys).inheritIO().start();
        assertTrue(p.waitFor(10, TimeUnit.SECONDS) && p.exitValue() == 0, "xdotool " + keys);
        String[] want = usages.split(" ");
        String last = "key down=1 key=0x000000" + want[want.length - 1];
        long end = System.currentTimeMillis() + 5000;
        List<String> lines = since(from);
        while (System.currentTimeMillis() < end && lines.stream().noneMatch(l -> l.contains(last))) {
            Thread.sleep(20);
            lines = since(from);
        }
        List<String> downs = lines.stream().filter(l -> l.contains("key down=1"))
                .map(l -> l.replaceAll(".*key=0x000000([0-9a-f]{2}).*", "$1")).toList();
        assertEquals(List.of(want), downs, layout + " " + keys);
    }
}

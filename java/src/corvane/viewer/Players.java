package corvane.viewer;

import java.util.ArrayList;
import java.util.List;
import javax.swing.SwingUtilities;

/** The recordings playing in windows of their own, ended with the console window or its session. */
final class Players {
    private final List<PlaybackWindow> all = new ArrayList<>();
    private final Runnable changed;

    /** changed runs on the event thread whenever one opens or closes. */
    Players(Runnable changed) {
        this.changed = changed;
    }

    void add(PlaybackWindow p) {
        synchronized (all) {
            all.add(p);
        }
        p.onClosed(() -> {
            boolean had;
            synchronized (all) {
                had = all.remove(p);
            }
            if (had) SwingUtilities.invokeLater(changed);
        });
        SwingUtilities.invokeLater(changed);
    }

    boolean any() {
        synchronized (all) {
            return !all.isEmpty();
        }
    }

    List<PlaybackWindow> list() {
        synchronized (all) {
            return new ArrayList<>(all);
        }
    }

    /** Ends them all and waits for their decoders to let go of the files. */
    void stopAll() {
        List<PlaybackWindow> those;
        synchronized (all) {
            those = new ArrayList<>(all);
            all.clear();
        }
        for (PlaybackWindow p : those) p.stop();
        if (!those.isEmpty()) SwingUtilities.invokeLater(changed);
    }
}

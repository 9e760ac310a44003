package corvane.viewer;

import java.util.HashMap;
import java.util.Map;
import javax.swing.JDialog;
import javax.swing.JFrame;
import javax.swing.JOptionPane;

/** The window's notices: one dialog per kind, which later notices of the kind update. */
final class Notices {
    private final JFrame owner;
    private final Map<String, JOptionPane> panes = new HashMap<>();
    private final Map<String, JDialog> dialogs = new HashMap<>();
    private final Map<String, Integer> counts = new HashMap<>();

    Notices(JFrame owner) {
        this.owner = owner;
    }

    void show(String kind, String title, String text, int type) {
        int n = counts.merge(kind, 1, Integer::sum);
        JDialog open = dialogs.get(kind);
        if (open != null && open.isShowing()) {
            panes.get(kind).setMessage(text + "\n(" + n + " messages of this kind; the latest is shown.)");
            return;
        }
        counts.put(kind, 1);
        JOptionPane pane = new JOptionPane(text, type);
        JDialog d = pane.createDialog(owner, title);
        d.setName("notice-" + kind);
        d.setModal(false);
        show(kind, pane, d);
    }

    void show(String kind, JOptionPane pane, JDialog d) {
        panes.put(kind, pane);
        dialogs.put(kind, d);
        d.setVisible(true);
    }

    void dispose(String kind) {
        JDialog d = dialogs.get(kind);
        if (d != null) d.dispose();
    }

    void disposeAll() {
        for (JDialog d : dialogs.values()) d.dispose();
    }
}

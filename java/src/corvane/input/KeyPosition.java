package corvane.input;

import java.awt.event.KeyEvent;
import java.lang.reflect.Field;

/**
 * The physical key of a key event: X servers with evdev key codes report code + 8, which is
 * mapped to the USB usage of that key's position. The remote OS then applies its own layout,
 * so a German or French local layout does not change what the remote receives.
 */
public final class KeyPosition {
    private KeyPosition() {}

    // Linux input code -> USB HID usage (keyboard page); 0 = no usage.
    private static final int[] EVDEV_TO_USAGE = new int[256];

    private static void map(int evdev, int usage) {
        EVDEV_TO_USAGE[evdev] = usage;
    }

    static {
        map(1, 0x29); // Esc
        for (int i = 0; i < 9; i++) map(2 + i, 0x1E + i); // 1..9
        map(11, 0x27); // 0
        map(12, 0x2D); map(13, 0x2E); map(14, 0x2A); map(15, 0x2B);
        int[] qRow = {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13};
        for (int i = 0; i < qRow.length; i++) map(16 + i, qRow[i]);
        map(26, 0x2F); map(27, 0x30); map(28, 0x28); map(29, 0xE0);
        int[] aRow = {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F};
        for (int i = 0; i < aRow.length; i++) map(30 + i, aRow[i]);
        map(39, 0x33); map(40, 0x34); map(41, 0x35); map(42, 0xE1); map(43, 0x31);
        int[] zRow = {0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10};
        for (int i = 0; i < zRow.length; i++) map(44 + i, zRow[i]);
        map(51, 0x36); map(52, 0x37); map(53, 0x38); map(54, 0xE5); map(55, 0x55);
        map(56, 0xE2); map(57, 0x2C); map(58, 0x39);
        for (int i = 0; i < 10; i++) map(59 + i, 0x3A + i); // F1..F10
        map(69, 0x53); map(70, 0x47);
        map(71, 0x5F); map(72, 0x60); map(73, 0x61); map(74, 0x56);
        map(75, 0x5C); map(76, 0x5D); map(77, 0x5E); map(78, 0x57);
        map(79, 0x59); map(80, 0x5A); map(81, 0x5B); map(82, 0x62); map(83, 0x63);
        map(85, 0x94); map(86, 0x64); map(87, 0x44); map(88, 0x45); map(89, 0x87);
        map(92, 0x8A); map(93, 0x88); map(94, 0x8B);
        map(96, 0x58); map(97, 0xE4); map(98, 0x54); map(99, 0x46); map(100, 0xE6);
        map(102, 0x4A); map(103, 0x52); map(104, 0x4B); map(105, 0x50); map(106, 0x4F);
        map(107, 0x4D); map(108, 0x51); map(109, 0x4E); map(110, 0x49); map(111, 0x4C);
        map(113, 0x7F); map(114, 0x81); map(115, 0x80); map(116, 0x66); map(117, 0x67);
        map(119, 0x48); map(121, 0x85); map(122, 0x90); map(123, 0x91); map(124, 0x89);
        map(125, 0xE3); map(126, 0xE7); map(127, 0x65);
        for (int i = 0; i < 12; i++) map(183 + i, 0x68 + i); // F13..F24
    }

    /** USB usage of the key with X key code keycode (evdev numbering), or 0. */
    public static int usageOfXKeycode(long keycode) {
        long evdev = keycode - 8;
        if (evdev <= 0 || evdev >= EVDEV_TO_USAGE.length) return 0;
        return EVDEV_TO_USAGE[(int) evdev];
    }

    private static final Field RAW_CODE = rawCodeField();

    private static Field rawCodeField() {
        if (Boolean.getBoolean("corvane.viewer.layoutKeys")) return null;
        try {
            Field f = KeyEvent.class.getDeclaredField("rawCode");
            f.setAccessible(true);
            return f;
        } catch (ReflectiveOperationException | RuntimeException e) {
            return null; // not opened to us: keys follow the local layout
        }
    }

    /** Whether key events carry their physical key (X toolkit, field opened to this module). */
    public static boolean available() {
        return RAW_CODE != null && "sun.awt.X11.XToolkit".equals(java.awt.Toolkit.getDefaultToolkit().getClass().getName());
    }

    /** The X key code of an event, or 0 when unknown. */
    public static long xKeycode(KeyEvent e) {
        if (RAW_CODE == null) return 0;
        try {
            return RAW_CODE.getLong(e);
        } catch (IllegalAccessException ex) {
            return 0;
        }
    }

    /**
     * The key to send for an event: the key at its physical position when known, else the
     * key of its AWT code on a US layout; null when neither has a usage.
     */
    public static HidKey keyOf(KeyEvent e) {
        if (available()) {
            int usage = usageOfXKeycode(xKeycode(e));
            if (usage != 0) return HidKey.atPosition(usage);
        }
        return HidKey.forAwt(e.getKeyCode(), e.getKeyLocation());
    }
}

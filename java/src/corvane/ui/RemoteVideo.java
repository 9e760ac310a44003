package corvane.ui;

import corvane.jni.NativeLibrary;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.ShortBuffer;

/**
 * The live console session. One thread drives the frame loop ({@link #runImage}); input and
 * control natives may be called from other threads at any time. Callbacks arrive on the
 * frame-loop thread (setViewerConfig on the thread of {@link #init}) and are forwarded to the
 * {@link Listener}.
 */
public class RemoteVideo {
    static {
        NativeLibrary.load();
    }

    /** Receives the library's callbacks; every method has an empty default. */
    public interface Listener {
        default void changeResolution(int width, int height) {}

        default void errorHandler(int code) {}

        default void privilegeCtrl(int kind, int value, byte[] data) {}

        default void setViewerConfig(int sessionId, byte[] config) {}

        default void addClipBounds(int x, int y, int width, int height) {}

        /**
         * A changed area in pixels; called instead of addClipBounds for a host class that
         * declares addChangedRect (see {@link RegionVideo}).
         */
        default void addChangedRect(int x, int y, int width, int height) {}

        default void getScreenUILangConf(int first, int second) {}

        default void getQuickCursorUpdate() {}

        default void setNormalStart(int normal) {}
    }

    private volatile Listener listener = new Listener() {};

    public RemoteVideo() {}

    public RemoteVideo(Listener listener) {
        setListener(listener);
    }

    public void setListener(Listener l) {
        listener = l == null ? new Listener() {} : l;
    }

    protected Listener listener() {
        return listener;
    }

    // ---- session (frame and cursor must be direct buffers) ----
    public native void init(Class<?> callbackClass, ByteBuffer frame, ByteBuffer cursor);

    public native void destory();

    // ---- frame loop ----
    public native int runImage();

    public native int getDecodeImage(int status);

    public native void updateImage();

    public native void refresh();

    public native void changeScreenInfo(int level, int mode);

    public native int getFPS();

    public native void resetFPS();

    // ---- input and lock-key LEDs ----
    public native void keyboardAction(int virtualKey, int usage, int extended, int pressed);

    public native void mouseAction(int x, int y, int buttons, int wheel);

    public native int getLEDstate();

    public native void setLEDstate();

    public native void changeLEDstate(int unused, int usage);

    public native void syncMouse();

    public native void doCatch(int value);

    public native void catchLoop();

    public native void stopCatch();

    public native int getMouseMode();

    public native int setMouseMode(int mode);

    // ---- recording and playback ----
    public native int screenRecordingStartCapture(String path);

    public native int screenRecordingStopCapture();

    public native int screenRecordingLoad(String path);

    public native int screenRecordingUnload();

    public native int screenRecordingStop();

    public native int setReplayRecord();

    // ---- console controls ----
    public native int setPowerOn();

    public native int setPowerOff();

    public native int setSoftPowerOff();

    public native int setPowerReset();

    public native int hotPlug();

    public native int updateInfo();

    public native int sendKeepAliveAck();

    public native int getScreenUILang();

    public native int setQosParameter(int a, int b, int c);

    public native int setScreenUILang(int first, int second);

    public native int sendPrivilegeCtrl(int kind, int unused, byte[] data);

    public native int getPowerStatus();

    public native int getScreenLevel();

    public native int getScreenMode();

    public native int getPlatVer();

    // ---- callbacks from the library ----
    public void changeResolution(int width, int height) {
        listener.changeResolution(width, height);
    }

    public void errorHandler(int code) {
        listener.errorHandler(code);
    }

    public void genKeyEvent(int a, int b) {}

    public void privilegeCtrl(int kind, int value, byte[] data) {
        listener.privilegeCtrl(kind, value, data);
    }

    public void setViewerConfig(int sessionId, byte[] config) {
        listener.setViewerConfig(sessionId, config);
    }

    public void addClipBounds(int x, int y, int width, int height) {
        listener.addClipBounds(x, y, width, height);
    }

    /**
     * Read by init: false makes the library call addClipBounds once per block from native
     * code, as for a host class of its own, instead of through {@link #clipBoundsBatch}
     * (for the test that compares the two).
     */
    static volatile boolean batchClipBounds = true;

    private ByteBuffer batchBytes;
    private ShortBuffer batchBlocks;
    private short[] batch = new short[0];

    /**
     * The library's way to make a frame's addClipBounds calls: one call from native code for
     * all of them (a call from native code costs about as much as decoding a few pixels),
     * then one Java call each, in order, with the same arguments, an exception of one
     * ignored as it is there. {@code blocks} holds x, y, width, height per call as native
     * 16-bit numbers. Returns how many calls were made.
     */
    final int clipBoundsBatch(ByteBuffer blocks, int count) {
        ShortBuffer b = batchBlocks;
        if (batchBytes != blocks) {
            b = blocks.order(ByteOrder.nativeOrder()).asShortBuffer();
            batchBlocks = b;
            batchBytes = blocks;
        }
        short[] q = batch;
        if (q.length < count * 4) batch = q = new short[Math.max(count * 4, b.capacity())];
        b.get(0, q, 0, count * 4);  // one copy: reads from the array are cheaper than from the buffer
        for (int i = 0, o = 0; i < count; i++, o += 4) {
            try {
                addClipBounds(q[o], q[o + 1], q[o + 2], q[o + 3]);
            } catch (Throwable t) {
                // as a callback's exception from native code: cleared, the next call made
            }
        }
        return count;
    }

    public void getScreenUILangConf(int first, int second) {
        listener.getScreenUILangConf(first, second);
    }

    public void getQuickCursorUpdate() {
        listener.getQuickCursorUpdate();
    }

    public void setNormalStart(int normal) {
        listener.setNormalStart(normal);
    }
}

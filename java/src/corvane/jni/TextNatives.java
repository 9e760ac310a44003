package corvane.jni;

/**
 * The screen's text, beyond the host contract (a host that never calls these sees the library
 * as before). Results: element 0 "SOURCE CELLW CELLH ORIGINX ORIGINY" (source cells, glyphs,
 * ocr or none), then one "X Y W H CONFIDENCE TEXT" per line in screen order. A region of
 * width or height 0 is the whole screen. corvane.tools.ScreenText parses them.
 */
public final class TextNatives {
    static {
        NativeLibrary.load();
    }

    private TextNatives() {}

    /** The exact text of the text screen the decoder drew last, if it is one of this size; else null. */
    public static native String[] readCells(int width, int height, int x, int y, int w, int h);

    /** Recognised text of 0x00RRGGBB pixels in rows of width; engine 0 auto, 1 cell glyphs, 2 OCR. */
    public static native String[] recognise(int[] pixels, int width, int height, int x, int y, int w, int h, int engine);

    /** Whether Tesseract and its English data can be used. */
    public static native boolean ocrAvailable();
}

package corvane.session;

/**
 * Byte order of one 4-byte pixel in the shared frame buffer, and how the frame buffer's rows
 * are laid out for each video encoding.
 */
public enum PixelLayout {
    /** Byte 0 unused, byte 1 blue, byte 2 green, byte 3 red: every decoder but encoding 88. */
    XBGR,
    /** Blue, green, red, 0: the blocks of the older JPEG engine (encoding 88). */
    BGRX;

    public static final int ENCODING_AST2100 = 87;
    public static final int ENCODING_AST_JPEG = 88;
    public static final int ENCODING_HERMON = 89;
    public static final int ENCODING_YARKON = 96;
    public static final int ENCODING_PILOT3 = 97;

    /** The layout of an encoding's pixels, from the library's table (XBGR without a decoder). */
    public static PixelLayout forEncoding(int encoding) {
        return corvane.jni.Encodings.pixelOrder(encoding) == corvane.jni.Encodings.ORDER_BGRX ? BGRX : XBGR;
    }

    /** 0x00RRGGBB of a pixel read as a little-endian 32-bit word. */
    public int toRgb(int littleEndianWord) {
        return this == XBGR ? littleEndianWord >>> 8 : littleEndianWord & 0xFFFFFF;
    }

    /**
     * Row stride of the frame buffer in pixels. The ASPEED decoders write rows of the width
     * rounded up to their block size (8 or 16 for encoding 87, 16 for 88); the Hermon decoder
     * caps its rows at 1280 pixels; the others use the width itself.
     *
     * @param blockSize the block size the latest AST2100 frame reported (8 or 16); ignored
     *     for other encodings
     */
    public static int stride(int encoding, int width, int blockSize) {
        if (width <= 0) return 0;
        switch (encoding) {
            case ENCODING_AST2100: {
                int b = blockSize == 8 ? 8 : 16;
                return (width + b - 1) / b * b;
            }
            case ENCODING_AST_JPEG:
                return (width + 15) / 16 * 16;
            case ENCODING_HERMON:
                return Math.min(width, 1280);
            default:
                return width;
        }
    }
}

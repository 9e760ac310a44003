package corvane.session;

import corvane.jni.ToolNatives;
import java.awt.Rectangle;
import java.util.ArrayList;
import java.util.List;

/**
 * One step of the frame loop: a message from the BMC (or the playback file), its changed
 * regions into the images, the cursor, the keep-alive answer and the end of the session.
 * Everything here runs on the frame-loop thread (the copier's job aside).
 */
final class FrameLoop {
    private final ConsoleSession s;
    private Rectangle dirty;
    private final ArrayList<Rectangle> pending = new ArrayList<>();
    private boolean quickCursor;
    private final byte[] lastCursorHeader = new byte[CursorRecord.HEADER];
    private long lastKeepAliveAnswer;
    private volatile boolean screenDecoded;

    FrameLoop(ConsoleSession session) {
        s = session;
    }

    /** Whether the last frame's blocks were all decoded (the images hold it too). */
    boolean screenDecoded() {
        return screenDecoded;
    }

    void quickCursor() {
        quickCursor = true;
    }

    private int refusedW, refusedH;

    // The library announced a size (callback on the frame-loop thread).
    void resolution(int w, int h) {
        // The images change under the copier: let it finish the last frame first.
        if (s.copier != null) s.copier.awaitIdle();
        ConsoleSession.announced(w, h);
        s.encoding = s.video.getPlatVer();
        if (w == 1 && h == 1) {
            s.busy = true;
            return;
        }
        boolean ok = ConsoleSession.fits(w, h);
        synchronized (s.imageLock) {
            if (ok && !s.images.hasSize(w, h)) {
                s.images.release();
                s.images.allocate(w, h, s.displayFront);
            } else if (!ok) {
                s.images.release();
            }
            s.width = ok ? w : 0;
            s.height = ok ? h : 0;
        }
        // Nothing reported so far belongs to the new size.
        dirty = null;
        pending.clear();
        s.images.sizeChanged();
        if (!ok && (w > 0 || h > 0) && (w != refusedW || h != refusedH)) {
            // Said once per size: a BMC may repeat the announcement with every frame.
            refusedW = w;
            refusedH = h;
            s.events.resolutionRefused(w, h, ConsoleSession.tooLarge(w, h));
        }
        if (ok) refusedW = refusedH = 0;
        s.events.resolutionChanged(s.width, s.height);
    }

    boolean step() {
        Runnable t;
        while ((t = s.tasks.poll()) != null) t.run();
        if (s.lost || s.destroyed) return false;
        if (s.playback && s.playbackFrameDelayMs > 0) ConsoleSession.sleep(s.playbackFrameDelayMs);
        long before = s.video.getFPS();
        s.pendingError = 0;
        if (s.displayFrames) s.video.chooseDisplayFrame(s.images.displayTarget());
        int r = s.video.runImage();
        // The frame's pixel layout follows its encoding; no size announcement, where it is
        // read too, comes when a new session has the size of the one before.
        s.encoding = s.video.frameEncoding();
        // A nonzero cursor state is the overlay mode: the library then decodes each update
        // only when its frame is finished, and the update itself always reads as undecoded.
        int state = s.cursor.getInt(0);
        boolean deferred = s.pendingError == 0 && !s.playback && (r == 0 || r == -1) && state != 0;
        if (deferred && (state & 1) != 0) s.video.getDecodeImage(0);
        int buffer = s.second != null ? s.video.frontFrame() : -1;
        if (s.displayFrames) {
            int was = s.displayFront;
            s.displayFront = s.video.displayFront();
            if (s.displayFront < 0 && was >= 0) {
                // Back to the frame buffer, which holds the newest frame.
                s.displayFrames = false;
                s.images.leftDisplayFrames();
            }
        }
        if (s.displayFront >= 0) {
            // Image displayFront holds the newest frame.
            s.images.showDisplayFrame(s.displayFront, pending, rowStride());
            pending.clear();
            screenDecoded = ToolNatives.screenDecoded();
        } else if (buffer >= 0 && s.copier != null) {
            copyBeside(buffer);
        } else {
            copyPending(buffer == 1 ? s.secondCopy : s.pixelCopy);
            // Read after the copy, on the frame-loop thread: true means the image holds it too.
            screenDecoded = ToolNatives.screenDecoded();
        }
        boolean finished = s.video.getFPS() != before;
        if (r == 0 || (deferred && finished && s.pendingError == 0)) s.framesDecoded++;
        // In overlay mode 1 a keep-alive comes back as its own type, 22, instead of -1.
        if ((r == -1 || r == 22) && !s.playback && s.pendingError == 0 && !finished) answerKeepAlive();
        if (finished || dirty != null) s.framesFinished++;
        refreshCursor();
        if (dirty != null) {
            Rectangle d = dirty;
            dirty = null;
            s.lastFrameNanos = System.nanoTime();
            s.events.frameUpdated(d);
        }
        Throwable cb = s.callbackFailure;
        if (cb != null) {
            s.failed(cb);
            return false;
        }
        if (s.busy && !s.lost) {
            s.lost = true;
            s.events.sessionLost(Messages.ERR_CONSOLE_BUSY, Messages.forError(Messages.ERR_CONSOLE_BUSY));
            return false;
        }
        int err = s.pendingError;
        if (err != 0) {
            if (Messages.isFatal(err)) {
                s.lost = true;
                s.events.sessionLost(err, Messages.forError(err));
                return false;
            }
            if (s.playback) s.endPlayback(err);
        }
        return true;
    }

    void clip(int x, int y, int w, int h) {
        add(ClipRegion.toPixels(x, y, w, h, s.width(), s.height()));
    }

    void changedRect(int x, int y, int w, int h) {
        Rectangle r = new Rectangle(x, y, w, h).intersection(new Rectangle(0, 0, s.width(), s.height()));
        add(r.isEmpty() ? null : r);
    }

    private void add(Rectangle r) {
        if (r == null) return;
        if (r.width == s.width() && r.height == s.height()) pending.clear();
        pending.add(r);
        dirty = dirty == null ? r : dirty.union(r);
    }

    // The frame's reported regions into the images.
    void copyPending(PixelCopy from) {
        if (pending.isEmpty()) return;
        s.images.copyFrame(new ArrayList<>(pending), from, rowStride(), layout());
        pending.clear();
    }

    int rowStride() {
        return s.strideForTest >= 0 ? s.strideForTest : s.video.frameRowStride();
    }

    PixelLayout layout() {
        return s.layoutForTest != null ? s.layoutForTest : PixelLayout.forEncoding(s.encoding);
    }

    // The same on the copier: the frame in the given buffer stays as it is until the frame
    // after the next one is decoded, and the next hand-over waits for this copy. The frame
    // is announced (frameUpdated) once the image holds it.
    private void copyBeside(int buffer) {
        Rectangle d = dirty;
        dirty = null;
        boolean decodedNow = ToolNatives.screenDecoded();
        FrameCopier copier = s.copier;
        if (pending.isEmpty() && d == null) {
            copier.awaitIdle();
            screenDecoded = decodedNow;
            return;
        }
        if (d != null) s.lastFrameNanos = System.nanoTime();
        List<Rectangle> rects = new ArrayList<>(pending);
        pending.clear();
        int stride = rowStride();
        PixelLayout layout = layout();
        PixelCopy from = buffer == 1 ? s.secondCopy : s.pixelCopy;
        copier.handOff(() -> {
            try {
                if (!rects.isEmpty()) s.images.copyFrame(rects, from, stride, layout);
                screenDecoded = decodedNow;
                if (d != null) s.events.frameUpdated(d);
            } catch (RuntimeException | Error e) {
                s.callbackFailure = e;
            }
        });
    }

    // The library consumes the BMC's keep-alive and leaves the answer to the viewer, without
    // saying which message it was; answering after a message that was no update, at most
    // every few seconds, keeps a session that shows a still screen alive.
    private void answerKeepAlive() {
        long now = System.nanoTime();
        if (lastKeepAliveAnswer != 0 && now - lastKeepAliveAnswer < 5_000_000_000L) return;
        lastKeepAliveAnswer = now;
        s.video.sendKeepAliveAck();
    }

    void refreshCursor() {
        boolean changed = quickCursor;
        quickCursor = false;
        for (int i = 0; i < CursorRecord.HEADER; i++) {
            byte b = s.cursor.get(i);
            if (b != lastCursorHeader[i]) {
                lastCursorHeader[i] = b;
                changed = true;
            }
        }
        CursorRecord last = s.cursorRecord();
        if (!changed && (last == null || !last.visible())) return;
        // In overlay mode the image is composed over the frame, so it changes with the frame.
        CursorRecord rec = CursorRecord.read(s.cursor, PixelLayout.XBGR);
        s.setCursorRecord(rec);
        if (changed || rec.visible()) s.events.cursorChanged();
    }

    // The newest frame as image pixels, read from the frame buffer that holds it (tests).
    int[] newestFrame() {
        int at = s.displayFrames ? s.video.displayFront() : -1;
        if (at >= 0) {
            int[] out = new int[s.width * s.height];
            s.sharedPixels(at, out, s.width, rowStride());
            return out;
        }
        PixelCopy from = s.second != null && s.video.frontFrame() == 1 ? s.secondCopy : s.pixelCopy;
        int w = s.width, h = s.height;
        int[] out = new int[w * h];
        from.copy(rowStride(), layout(), 0, 0, w, h, out, w, h);
        return out;
    }
}

package corvane.input.test;

import corvane.jni.RMConnection;
import corvane.ui.RemoteVideo;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Child JVM of the event-key tests: the library reads the key from the process environment,
 * so each key setting needs a process of its own. Logs in, runs the frame loop in its own
 * thread, types the traffic once a frame has arrived (so the BMC's mouse information has
 * been dispatched), ends the session and says how it went on the last line.
 *
 * Arguments: port password user threads perThread.
 */
public final class InputProbe {
    public static void main(String[] args) throws Exception {
        int port = Integer.parseInt(args[0]);
        String password = args[1], user = args[2];
        Traffic traffic = new Traffic(Integer.parseInt(args[3]), Integer.parseInt(args[4]), true);

        RMConnection c = new RMConnection();
        if (c.init(RMConnection.ConnInfo.class, RMConnection.UserInfo.class) != 1) fail("init");
        if (c.keepActive(new RMConnection.ConnInfo("127.0.0.1", port)) != 1) fail("keepActive");
        if (c.checkValidUser(new RMConnection.UserInfo(user, password)) != 1) fail("login");
        List<Integer> errors = Collections.synchronizedList(new ArrayList<>());
        RemoteVideo video = new RemoteVideo(new RemoteVideo.Listener() {
            @Override
            public void errorHandler(int code) {
                errors.add(code);
            }
        });
        video.init(RemoteVideo.class, ByteBuffer.allocateDirect(1024 * 768 * 4), ByteBuffer.allocateDirect(64 * 64 * 4 + 64));

        AtomicBoolean stop = new AtomicBoolean();
        AtomicInteger frames = new AtomicInteger();
        Thread loop = new Thread(() -> {
            video.updateImage();
            while (!stop.get())
                if (video.runImage() == 0) frames.incrementAndGet();
        }, "frame-loop");
        loop.start();
        if (!awaitFrames(frames, 1) || !errors.isEmpty()) fail("no first frame, errors " + errors);

        traffic.send(video);
        // The stream is still in step after the traffic: more frames finish.
        int after = frames.get() + 3;
        boolean more = awaitFrames(frames, after);
        stop.set(true);
        loop.join(5000);
        if (loop.isAlive()) fail("frame loop did not stop");
        video.destory();
        System.out.println("probe: done frames-after=" + more + " errors=" + errors);
        System.out.flush();
    }

    static boolean awaitFrames(AtomicInteger frames, int n) throws InterruptedException {
        long end = System.currentTimeMillis() + 5000;
        while (frames.get() < n && System.currentTimeMillis() < end) Thread.sleep(5);
        return frames.get() >= n;
    }

    static void fail(String why) {
        System.out.println("probe: failed " + why);
        System.out.flush();
        System.exit(2);
    }
}

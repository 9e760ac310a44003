package corvane.session;

/**
 * Runs one job at a time on a thread of its own: the frame loop hands over the copy of a
 * finished frame and goes on decoding the next one meanwhile.
 */
final class FrameCopier {
    private final Thread thread;
    private Runnable job; // guarded by this: set from hand-over until the job has run
    private boolean stopped;

    FrameCopier(String name) {
        thread = new Thread(this::run, name);
        thread.setDaemon(true);
        thread.start();
    }

    /** Waits until the job handed over before has run, then hands over this one. */
    synchronized void handOff(Runnable r) {
        awaitIdle();
        if (stopped) {
            r.run();
            return;
        }
        job = r;
        notifyAll();
    }

    /** Waits until no job is queued or running. */
    synchronized void awaitIdle() {
        boolean interrupted = false;
        while (job != null) {
            try {
                wait();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }

    /** Runs what is handed over, then ends the thread; later hand-overs run on the caller. */
    synchronized void stop() {
        awaitIdle();
        stopped = true;
        notifyAll();
    }

    private void run() {
        for (;;) {
            Runnable r;
            synchronized (this) {
                while (job == null && !stopped) {
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        // only stop() ends the thread
                    }
                }
                if (job == null) return;
                r = job;
            }
            try {
                r.run();
            } catch (RuntimeException | Error e) {
                // Jobs report their own failures; the thread must outlive one that does not.
            } finally {
                synchronized (this) {
                    job = null;
                    notifyAll();
                }
            }
        }
    }
}

// The JNI library is built from the other sources in this directory.

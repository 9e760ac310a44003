// The recording file: created without following a planted link or taking another user's
// file, 0600; records written whole; the guard cuts what a killed writer left half-written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/CaptureFile.h"

namespace {

std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Spit(const std::string& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), mode);
}

struct Dir {
    std::string path;
    Dir() {
        std::string t = testing::TempDir() + "capXXXXXX";
        std::vector<char> b(t.begin(), t.end());
        b.push_back(0);
        path = ::mkdtemp(b.data());
    }
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// One record: the type byte 0, the 23 header bytes with the payload length, the payload.
std::vector<unsigned char> Record(uint32_t n, unsigned char fill) {
    std::vector<unsigned char> r(24, 0);
    r[20] = uint8_t(n >> 24);
    r[21] = uint8_t(n >> 16);
    r[22] = uint8_t(n >> 8);
    r[23] = uint8_t(n);
    r.insert(r.end(), n, fill);
    return r;
}

TEST(CaptureFile, PlantedOutputPaths) {
    Dir d;
    const std::string target = d.path + "/victim", sub = d.path + "/sub";
    ::mkdir(sub.c_str(), 0700);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::string (*plant)(const std::string& out, const std::string& target, const std::string& sub);
        int wantErrno;  // 0: created
        bool needsRoot;
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&, const std::string&, const std::string&) { return std::string(); }, 0,
         false},
        {"our own 0644 file",
         [](const std::string& o, const std::string&, const std::string&) {
             Spit(o, "old", 0644);
             return std::string();
         },
         0, false},
        {"symlink to a file",
         [](const std::string& o, const std::string& t, const std::string&) {
             return std::string(::symlink(t.c_str(), o.c_str()) == 0 ? "" : "symlink failed");
         },
         ELOOP, false},
        {"symlink to a directory",
         [](const std::string& o, const std::string&, const std::string& s) {
             return std::string(::symlink(s.c_str(), o.c_str()) == 0 ? "" : "symlink failed");
         },
         ELOOP, false},
        {"dangling symlink",
         [](const std::string& o, const std::string& t, const std::string&) {
             return std::string(::symlink((t + ".none").c_str(), o.c_str()) == 0 ? "" : "symlink failed");
         },
         ELOOP, false},
        {"another user's file",
         [](const std::string& o, const std::string&, const std::string&) {
             Spit(o, "theirs", 0666);
             struct passwd* nobody = ::getpwnam("nobody");
             if (nobody == nullptr) return std::string("no user nobody");
             return std::string(::chown(o.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 ? "" : "chown failed");
         },
         EPERM, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            std::printf("skipped without root: %s\n", c.what);
            continue;
        }
        Spit(target, "precious", 0644);
        const std::string out = d.path + "/out" + std::to_string(n++);
        std::string problem = c.plant(out, target, sub);
        ASSERT_EQ(problem, "");
        struct stat before {};
        ::lstat(out.c_str(), &before);
        errno = 0;
        int fd = OpenPrivateOutput(out.c_str());
        if (c.wantErrno == 0) {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(st.st_uid, ::geteuid());
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.wantErrno) << std::strerror(errno);
            struct stat after {};
            ASSERT_EQ(::lstat(out.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the planted entry stays";
            if (S_ISREG(after.st_mode)) {
                EXPECT_NE(Slurp(out), "");
            }
        }
        EXPECT_EQ(Slurp(target), "precious");
        struct stat t {};
        ::stat(target.c_str(), &t);
        EXPECT_EQ(t.st_mode & 0777, 0644u);
        EXPECT_EQ(::access((sub + "/x").c_str(), F_OK), -1);
    }
}

TEST(CaptureFile, RecordsAreWrittenWholeOrNotAtAll) {
    Dir d;
    const std::string out = d.path + "/rec";
    CaptureFile* c = CaptureFile::Create(out.c_str());
    ASSERT_NE(c, nullptr);
    std::vector<unsigned char> a = Record(100, 0xA1), b = Record(50, 0xB2);
    c->BeginRecord();
    c->Append(a.data() + 1, a.size() - 1);
    EXPECT_TRUE(c->EndRecord());
    c->BeginRecord();
    c->Append(b.data() + 1, 10);
    EXPECT_EQ(Slurp(out).size(), a.size()) << "nothing of a record before its end";
    c->DropRecord();  // the session was lost inside it
    c->BeginRecord();
    c->Append(b.data() + 1, b.size() - 1);
    EXPECT_TRUE(c->EndRecord());
    delete c;
    std::string want(a.begin(), a.end());
    want.append(b.begin(), b.end());
    EXPECT_EQ(Slurp(out), want);
}

// A writer killed inside a record's write leaves part of it in the file; the guard, which
// outlives the writer, cuts that part off. The kill is simulated by writing part of a
// record straight to the descriptor and dying by SIGKILL.
TEST(CaptureFile, TheGuardCutsWhatAKilledWriterLeftHalfWritten) {
    Dir d;
    struct Case {
        const char* what;
        size_t partial;  // bytes of the third record in the file at the kill
    };
    const Case cases[] = {{"inside the header", 7}, {"inside the payload", 24 + 3000}, {"nothing", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = d.path + "/k" + std::to_string(c.partial);
        std::vector<unsigned char> a = Record(5000, 1), b = Record(0, 0), third = Record(9000, 3);
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            CaptureFile* f = CaptureFile::Create(out.c_str());
            if (f == nullptr) ::_exit(3);
            f->WriteRecord(a.data(), a.size(), nullptr, 0);
            f->WriteRecord(b.data(), 24, nullptr, 0);
            if (c.partial > 0 && ::write(f->fd(), third.data(), c.partial) != ssize_t(c.partial)) ::_exit(4);
            ::kill(::getpid(), SIGKILL);
            ::_exit(5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exit " << WEXITSTATUS(status);
        // The guard holds its lock until it is done.
        int fd = ::open(out.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        ::close(fd);
        EXPECT_EQ(Slurp(out).size(), a.size() + b.size());
    }
}

TEST(CaptureFile, AFailedWriteKeepsTheRecordsBeforeAndWritesNoMore) {
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    CaptureFile c(full, true);
    std::vector<unsigned char> a = Record(10, 1);
    EXPECT_FALSE(c.WriteRecord(a.data(), a.size(), nullptr, 0));
    EXPECT_TRUE(c.Failed());
    EXPECT_EQ(c.FailureErrno(), ENOSPC);
    EXPECT_FALSE(c.WriteRecord(a.data(), a.size(), nullptr, 0));
    EXPECT_EQ(c.Records(), 0u);
}

}  // namespace

// The X11 clipboard reader against a private Xvfb server that the test starts
// (-displayfd), with CLIPBOARD owned by a second connection of the test's own:
// a picture in one property, a large one by INCR, an owner offering only a
// BMP, and owners that never answer, never end or send too much. Skipped
// where Xvfb is missing.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/X11Clipboard.h"

namespace x11_clipboard_test {

namespace {

using Bytes = std::vector<uint8_t>;

// A private X server for the test's life.
class PrivateXServer {
public:
    // Starts Xvfb and reads the display number it chose from a pipe. On failure display_ stays
    // empty, which SetUp takes as the sign to skip.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // The server inherits this descriptor across exec and is told its number on the command
        // line.
        const std::string fd = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test program, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            // No reset when the last client leaves: a connection made meanwhile would be dropped.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "64x64x24",
                   static_cast<char*>(nullptr));
            // _exit rather than exit: the child is a copy of the test program and must not run its
            // exit handlers or flush its buffers.
            _exit(127);
        }
        // The parent has to give up its writing end, or read would not report end of file when the
        // server dies or cannot be started.
        close(fds[1]);
        if (pid_ < 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it listens.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        // Stops at the newline, at end of file, or after ten seconds without a byte. "5" and a
        // newline give the display ":5".
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Collects the ended child, so that it does not remain as a zombie.
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// CLIPBOARD's owner on a connection of its own, answering on a thread.
class ClipboardOwner {
public:
    // kSilent counts requests but sends no reply. kEndlessChunks uses INCR whatever the size and
    // does not send the empty chunk that would end the transfer.
    enum Mode { kAnswers, kSilent, kEndlessChunks };

    // Takes the selection before the answering thread starts. Once the constructor returns, a
    // reader already finds this owner, and the setup does not share the connection with the
    // thread.
    ClipboardOwner(const std::string& display, std::map<std::string, Bytes> offers, Mode mode = kAnswers)
        : offers_(std::move(offers)), mode_(mode) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_)
            return;
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        incr_ = XInternAtom(d_, "INCR", False);
        // Above this a property cannot go in one request.
        const long units = XExtendedMaxRequestSize(d_) ? XExtendedMaxRequestSize(d_) : XMaxRequestSize(d_);
        // The server states its limit in units of 4 bytes; 1024 bytes are left for the request's
        // own fields. A limit of 65535 units gives 262140 - 1024 = 261116 bytes.
        oneRequestBytes_ = size_t(units) * 4 - 1024;
        XSetSelectionOwner(d_, clipboard_, window_, CurrentTime);
        // Waits until the server has handled the requests, so the ownership is in force from here
        // on.
        XSync(d_, False);
        thread_ = std::thread([this] { Loop(); });
    }
    // The thread uses d_, so it is stopped and joined before the connection closes. It sees stop_
    // within about 20 ms, the timeout of its poll.
    ~ClipboardOwner() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (d_)
            XCloseDisplay(d_);
    }
    // Tells whether the connection opened; it does not notice when another owner takes the
    // selection later.
    bool Owns() const { return d_ != nullptr; }
    unsigned long Window() const { return window_; }
    size_t OneRequestBytes() const { return oneRequestBytes_; }
    int Requests() const { return requests_.load(); }
    int IncrTransfers() const { return incrTransfers_.load(); }

private:
    // A large transfer in progress. data points into offers_, which does not change after
    // construction, so the pointer holds for the owner's life.
    struct Transfer {
        ::Window requestor;
        Atom property, type;
        const Bytes* data;
        size_t sent;
    };

    void Loop() {
        while (!stop_) {
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, 20);
            // Drained completely before the next poll: events that Xlib has already read into its
            // own queue no longer make the socket readable.
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                // During INCR the reader deletes the property once it has taken a chunk, and that
                // deletion is the call for the next one.
                if (e.type == SelectionRequest)
                    Answer(e.xselectionrequest);
                else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete)
                    NextChunk(e.xproperty.window, e.xproperty.atom);
            }
        }
    }

    // Counts the request, writes the data into the requestor's property and then sends the notice.
    // TARGETS requests are counted too.
    void Answer(const XSelectionRequestEvent& r) {
        ++requests_;
        if (mode_ == kSilent)
            return;
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        // None means refusal. It is replaced when data has been written, so a format not on offer
        // ends here as a refusal.
        n.property = None;
        if (r.target == targets_) {
            std::vector<Atom> atoms = {targets_};
            for (const auto& offer : offers_)
                atoms.push_back(XInternAtom(d_, offer.first.c_str(), False));
            // Xlib expects format 32 data as an array of long-sized items, also where long has 64
            // bits; Atom has that size.
            XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
            n.property = r.property;
        } else {
            char* name = XGetAtomName(d_, r.target);
            // An atom without a name becomes an empty key, which finds no offer and so leads to a
            // refusal.
            auto it = offers_.find(name ? name : "");
            if (name)
                XFree(name);
            if (it != offers_.end()) {
                const Bytes& data = it->second;
                if (data.size() > oneRequestBytes_ || mode_ == kEndlessChunks) {
                    ++incrTransfers_;
                    // Selected before the INCR property is written, or the reader's first deletion
                    // could be missed and the transfer would stall.
                    XSelectInput(d_, r.requestor, PropertyChangeMask);
                    const long size = long(data.size());
                    XChangeProperty(d_, r.requestor, r.property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    transfers_.push_back(Transfer{r.requestor, r.property, r.target, &data, 0});
                } else {
                    XChangeProperty(d_, r.requestor, r.property, r.target, 8, PropModeReplace, data.data(),
                                    int(data.size()));
                }
                n.property = r.property;
            }
        }
        // Sent after the property is in place, because the reader goes to fetch it as soon as this
        // notice arrives.
        XSendEvent(d_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&n));
        XFlush(d_);
    }

    // The requestor took a property: the next chunk, an empty one at the end.
    void NextChunk(::Window requestor, Atom property) {
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != requestor || it->property != property)
                continue;
            constexpr size_t kChunk = 1 << 20;
            const size_t left = it->data->size() - it->sent;
            // Normally up to 1 MiB of what is left, and 0 once everything is sent, which writes
            // the empty property that ends INCR. In endless mode sent stays 0, so the same first
            // bytes go out again and again.
            const size_t n = mode_ == kEndlessChunks ? std::min<size_t>(kChunk, it->data->size()) : std::min(kChunk, left);
            XChangeProperty(d_, requestor, property, it->type, 8, PropModeReplace, it->data->data() + it->sent, int(n));
            if (mode_ != kEndlessChunks) {
                it->sent += n;
                // The empty chunk was the last one. Erasing invalidates the iterator, which is
                // safe here because the function returns without advancing it.
                if (n == 0)
                    transfers_.erase(it);
            }
            XFlush(d_);
            return;
        }
    }

    std::map<std::string, Bytes> offers_;
    Mode mode_;
    ::Display* d_ = nullptr;
    ::Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, incr_ = 0;
    size_t oneRequestBytes_ = 0;
    std::vector<Transfer> transfers_;
    // Shared between the test's thread and the answering thread, hence atomic, like the counters
    // below.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, incrTransfers_{0};
    std::thread thread_;
};

// Repeatable bytes from a linear congruential generator that wraps at 32 bits. The same seed gives
// the same data, and different seeds tell one owner's picture from another's.
Bytes Pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

// Room for a loaded machine where the reads are meant to succeed.
plat::X11ClipboardLimits Patient() {
    plat::X11ClipboardLimits limits;
    limits.answerMs = 10000;
    limits.totalMs = 60000;
    return limits;
}

// Uses the steady clock, so a change of the system time does not disturb the limits checked with
// it.
double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One server serves all the tests of the suite, so each test's owners take CLIPBOARD over from
// whatever was there before.
class X11ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The owner's connection answers on a thread of its own.
        XInitThreads();
        // The owner may write to a reader's window that is gone (the reader
        // gave up on it); Xlib's default handler would end the tests.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        server_ = new PrivateXServer;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running.
        if (server_->Display().empty())
            GTEST_SKIP() << "Xvfb could not be started";
    }
    const std::string& Display() const { return server_->Display(); }

    static inline PrivateXServer* server_ = nullptr;
};

TEST_F(X11ClipboardTest, ReadsAPictureInOnePropertyAndALargeOneByIncr) {
    const Bytes small = Pattern(5000, 1);
    // Offers nothing; it is opened to learn how much this server takes in one request, so that the
    // large picture is sure to exceed it.
    ClipboardOwner probe(Display(), {});
    ASSERT_TRUE(probe.Owns());
    const Bytes large = Pattern(probe.OneRequestBytes() + 300000, 2);
    ClipboardOwner owner(Display(), {{"image/png", small}, {"text/plain", {'h', 'i'}}});
    plat::CX11ClipboardReader reader(Display().c_str(), 0, Patient());
    ASSERT_TRUE(reader.Connected());
    // Neither text/plain nor TARGETS itself, both of which the owner lists, may appear: the reader
    // reports picture formats.
    EXPECT_EQ(reader.Targets(), std::vector<std::string>{"image/png"});
    Bytes got;
    ASSERT_TRUE(reader.Read("image/png", got));
    EXPECT_EQ(got, small);
    EXPECT_FALSE(reader.Read("image/bmp", got));
    // got still held the first picture, so a failed read has to empty it.
    EXPECT_TRUE(got.empty());

    // Takes the selection from the first owner; the reader that is already connected must follow
    // the change.
    ClipboardOwner big(Display(), {{"image/png", large}});
    ASSERT_TRUE(reader.Read("image/png", got));
    EXPECT_EQ(big.IncrTransfers(), 1);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print the large buffers.
    EXPECT_TRUE(got == large);
    // A second read after the first ended cleanly.
    ASSERT_TRUE(reader.Read("image/png", got));
    EXPECT_TRUE(got == large);
}

TEST_F(X11ClipboardTest, AnOwnerOfferingOnlyABmp) {
    const Bytes bmp = Pattern(3000, 3);
    ClipboardOwner owner(Display(), {{"image/bmp", bmp}});
    plat::CX11ClipboardReader reader(Display().c_str(), 0, Patient());
    EXPECT_EQ(reader.Targets(), std::vector<std::string>{"image/bmp"});
    Bytes got;
    ASSERT_TRUE(reader.Read("image/bmp", got));
    EXPECT_EQ(got, bmp);
}

TEST_F(X11ClipboardTest, OwnersThatNeverAnswerNeverEndOrSendTooMuchGiveNoPicture) {
    plat::X11ClipboardLimits limits;
    // Short limits: 200 ms for an answer, 600 ms in all and 200000 bytes, so that each refusal
    // comes quickly.
    limits.answerMs = 200;
    limits.totalMs = 600;
    limits.maxBytes = 200000;
    {
        ClipboardOwner silent(Display(), {{"image/png", Pattern(100, 4)}}, ClipboardOwner::kSilent);
        plat::CX11ClipboardReader reader(Display().c_str(), 0, limits);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(reader.Targets().empty());
        Bytes got;
        EXPECT_FALSE(reader.Read("image/png", got));
        // Two attempts of at most 600 ms each stay well below this bound.
        EXPECT_LT(SecondsSince(t0), 2.0);
        // One request from Targets and one from Read: Read asks the owner even though Targets came
        // back empty.
        EXPECT_EQ(silent.Requests(), 2);
    }
    {
        ClipboardOwner endless(Display(), {{"image/png", Pattern(1000, 5)}}, ClipboardOwner::kEndlessChunks);
        plat::X11ClipboardLimits roomy = limits;
        // Raised to 1 GiB so that the size limit does not end the read first. Chunks keep arriving
        // promptly, which leaves the total time to stop it.
        roomy.maxBytes = uint64_t(1) << 30;
        plat::CX11ClipboardReader reader(Display().c_str(), 0, roomy);
        const auto t0 = std::chrono::steady_clock::now();
        Bytes got;
        EXPECT_FALSE(reader.Read("image/png", got));
        EXPECT_TRUE(got.empty());
        EXPECT_LT(SecondsSince(t0), 2.0);
    }
    {
        ClipboardOwner bulky(Display(), {{"image/png", Pattern(300000, 6)}});
        plat::CX11ClipboardReader reader(Display().c_str(), 0, limits);
        Bytes got;
        EXPECT_FALSE(reader.Read("image/png", got));
        // 300000 bytes exceed the limit of 200000 although they came in a single property, so the
        // limit applies without INCR as well. The count of 0 holds as long as the server takes
        // that much in one request.
        EXPECT_EQ(bulky.IncrTransfers(), 0);
    }
    {
        ClipboardOwner probe(Display(), {});
        ClipboardOwner bulky(Display(), {{"image/png", Pattern(probe.OneRequestBytes() + 10, 7)}});
        plat::CX11ClipboardReader reader(Display().c_str(), 0, limits);
        Bytes got;
        ASSERT_TRUE(probe.Owns());
        EXPECT_FALSE(reader.Read("image/png", got));
        // Here the transfer did begin by INCR, and the reader gave it up because of its size.
        EXPECT_EQ(bulky.IncrTransfers(), 1);
    }
}

TEST_F(X11ClipboardTest, TheProgramsOwnWindowIsNeverAsked) {
    ClipboardOwner foreign(Display(), {{"image/png", Pattern(100, 8)}});
    plat::CX11ClipboardReader noted(Display().c_str(), 0, Patient());
    // An owner that did not change is another program's.
    noted.NoteProgramOwner(nullptr, noted.CurrentOwner());
    EXPECT_EQ(noted.Targets(), std::vector<std::string>{"image/png"});
    EXPECT_EQ(foreign.Requests(), 1);

    // The program takes the clipboard (here by a connection standing for its toolkit's).
    const unsigned long before = noted.CurrentOwner();
    ClipboardOwner program(Display(), {{"image/png", Pattern(100, 9)}});
    noted.NoteProgramOwner(nullptr, before);
    EXPECT_TRUE(noted.Targets().empty());
    // The other way to name the program's window, given to the constructor instead of noted
    // afterwards.
    plat::CX11ClipboardReader own(Display().c_str(), program.Window(), Patient());
    EXPECT_TRUE(own.Targets().empty());
    // Neither reader sent a request, not even for the list of formats.
    EXPECT_EQ(program.Requests(), 0);

    // Another program takes it: it is asked.
    ClipboardOwner other(Display(), {{"image/png", Pattern(100, 10)}});
    // The note applies to the window that held the selection then, so a new owner is treated as
    // foreign again.
    EXPECT_EQ(noted.Targets(), std::vector<std::string>{"image/png"});
}

TEST(X11ClipboardNoServer, AnUnreachableDisplayGivesNoPicture) {
    // No server is expected at this display number. Calls on a reader without a connection have to
    // return empty results rather than touch the display.
    plat::CX11ClipboardReader reader(":987654", 0);
    EXPECT_FALSE(reader.Connected());
    EXPECT_TRUE(reader.Targets().empty());
    Bytes got;
    EXPECT_FALSE(reader.Read("image/png", got));
}

}  // namespace

}  // namespace x11_clipboard_test

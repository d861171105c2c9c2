/*
 * Keeps the simulated bench on disk: a folder of programmer-N.conf key=value files, per-programmer
 * fault-count and lock files, and a cards folder, with Bench_t building every path from its folder
 * string. Files are written whole through a temporary file renamed into place, and a new bench is
 * built under a temporary name and renamed in, so a concurrent reader sees either no change or all
 * of it. BenchLock_t serialises changes across processes with a flock on bench.lock, retried until
 * a timeout. ProgrammerLock_t marks the process using a programmer with an open-file-description
 * write lock on a file that holds the holder's pid, so that others can name it.
 */
#include "usb/sim/Bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bin/ConfigFile.h"
#include "glo/Exception.h"
#include "usb/sim/CardFile.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb::sim {

namespace {

// errno must still be the failing call's value here; callers that make other calls after the
// failure save and restore errno before calling this.
[[noreturn]] void ThrowFileError(const char* file, int line, const std::string& path) {
    win::SetLastErrorFromErrno(errno);
    throw win::FileError_t(file, line, path);
}

void MakeDirectory(const std::string& path) {
    // An existing path counts as success, so the same folder may be made twice or by two processes
    // at once; new folders are private to the owner (0700).
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        ThrowFileError(GLO_HERE, path);
    }
}

// Makes every missing folder of path.
void MakeDirectories(const std::string& path) {
    // Makes each prefix ending before a '/', then the path itself; for "/home/u/bench": "/"
    // (already there), "/home", "/home/u", then "/home/u/bench".
    for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
        MakeDirectory(path.substr(0, at));
    }
    MakeDirectory(path);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::uint64_t ParseUnsigned(const std::string& key, const std::string& value,
                            const std::string& path) {
    char* end = nullptr;
    // errno is cleared first because strtoull only sets it on overflow, where it returns the
    // largest value.
    errno = 0;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // The whole value must be digits: an empty value, trailing text such as "12x", an out-of-range
    // number or a leading '-' (which strtoull would wrap to a huge value) is rejected.
    if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-') {
        throw glo::Exception_t(GLO_HERE, "Bad value for " + key + " in " + path + ": " + value);
    }
    return v;
}

double ParseRate(const std::string& key, const std::string& value, const std::string& path) {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // The negated range test also rejects NaN, since every comparison with NaN is false; "0.5"
    // passes, "1.5" and "-0.1" do not.
    if (value.empty() || *end != '\0' || !(v >= 0.0 && v <= 1.0)) {
        throw glo::Exception_t(GLO_HERE, "Bad value for " + key + " in " + path + ": " + value);
    }
    return v;
}

std::uint32_t Narrow(std::uint64_t v, const std::string& key, const std::string& path) {
    // Fields stored as 32 bits reject anything above 4294967295 rather than wrapping it.
    if (v > 0xFFFFFFFFu) {
        throw glo::Exception_t(GLO_HERE, "Value too large for " + key + " in " + path);
    }
    return static_cast<std::uint32_t>(v);
}

// Writes text to path through a new file beside it, renamed into place.
void WriteWhole(const std::string& path, const std::string& text) {
    // The pid in the temporary name keeps two processes from writing the same temporary file; it
    // sits beside the target so that the rename stays on one filesystem and replaces the target in
    // one step.
    const std::string temp = path + ".new-" + std::to_string(static_cast<long>(::getpid()));
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ThrowFileError(GLO_HERE, temp);
    }
    // One write call: a short write counts as failure just like an error.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved before close, which may change errno.
    const int writeErrno = errno;
    ::close(fd);
    // On failure the temporary file is removed and errno is set back to the write's or the
    // rename's error so that the thrown error reports the first failure, not the unlink.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (!written) {
            errno = writeErrno;
        }
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        ThrowFileError(GLO_HERE, path);
    }
}

}  // namespace

bool IsValidCardName(const std::string& name) {
    // Rejecting a leading '.' excludes "." and ".."; with '/' not allowed either, a valid name
    // always stays inside cards/. "card0" and "my-card.v2" are valid, ".x" and "a/b" are not.
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

Bench_t::Bench_t(std::string folder) : folder_(std::move(folder)) {}

void Bench_t::MakeFolder() const {
    MakeDirectories(folder_);
    // cards/ is made after the folder itself, since mkdir makes only the last part of a path.
    MakeDirectory(folder_ + "/cards");
}

bool Bench_t::EnsureExists() const {
    if (Exists(folder_)) {
        // An existing folder is left as it is, whatever it holds.
        return false;
    }
    // Made beside the folder and renamed into place, so that another process starting at the
    // same time sees either no bench or the whole default one.
    const auto slash = folder_.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // The parent must exist for the rename below to succeed.
        MakeDirectories(folder_.substr(0, slash));
    }
    // The draft lives beside the bench, named with this process's pid so that two processes
    // building at once use different drafts.
    const Bench_t draft(folder_ + ".new-" + std::to_string(static_cast<long>(::getpid())));
    std::error_code ignored;
    // Clears a draft left by an earlier process that had the same pid.
    std::filesystem::remove_all(draft.Folder(), ignored);
    try {
        draft.MakeFolder();
        const std::string card = "card0";
        CardFile_t::Create(draft.CardPath(card), CardFile_t::DesignForCard(0x98, 0x75, 2));
        ProgrammerConfig_t config;
        config.Description = kDefaultDescription;
        config.Card = card;
        // Every other setting of programmer 0 keeps its default value.
        draft.Save(0, config);
        if (::rename(draft.Folder().c_str(), folder_.c_str()) != 0) {
            // Renaming onto a folder that now has entries fails with EEXIST or ENOTEMPTY, which
            // means another process finished its bench first; that one is kept.
            if (errno != EEXIST && errno != ENOTEMPTY) {
                ThrowFileError(GLO_HERE, folder_);
            }
            std::filesystem::remove_all(draft.Folder(), ignored);
            return false;  // another process made it first
        }
    } catch (...) {
        // Any failure removes the half-built draft before passing the error on, so no partial
        // bench is left behind.
        std::filesystem::remove_all(draft.Folder(), ignored);
        throw;
    }
    return true;
}

std::string Bench_t::ConfigPath(unsigned number) const {
    // The number is written in decimal: ConfigPath(3) gives "<folder>/programmer-3.conf"; the
    // other programmer paths differ only in their suffix.
    return folder_ + "/programmer-" + std::to_string(number) + ".conf";
}

std::string Bench_t::FaultCountsPath(unsigned number) const {
    return folder_ + "/programmer-" + std::to_string(number) + ".faults";
}

std::string Bench_t::LockPath(unsigned number) const {
    return folder_ + "/programmer-" + std::to_string(number) + ".lock";
}

std::string Bench_t::BenchLockPath() const {
    return folder_ + "/bench.lock";
}

std::string Bench_t::CardPath(const std::string& cardName) const {
    // Checked here so that every caller that builds a card path gets the check.
    if (!IsValidCardName(cardName)) {
        throw glo::Exception_t(GLO_HERE, "Not a valid card name: '" + cardName +
                                             "' (letters, digits, '.', '_' and '-' only)");
    }
    return folder_ + "/cards/" + cardName + ".card";
}

bool Bench_t::IsAttached(unsigned number) const {
    // A programmer is attached exactly when its .conf file exists; the other files of the number
    // do not count.
    return Exists(ConfigPath(number));
}

std::vector<unsigned> Bench_t::Attached() const {
    std::vector<unsigned> numbers;
    // Only numbers 0 to 31 are looked at, the bench's limit of 32 programmers; a file for 32 or
    // more is never listed.
    for (unsigned n = 0; n < 32; ++n) {
        if (IsAttached(n)) {
            numbers.push_back(n);
        }
    }
    return numbers;
}

ProgrammerConfig_t Bench_t::Load(unsigned number) const {
    const std::string path = ConfigPath(number);
    std::string text;
    if (!bin::ReadConfigFile(path, text)) {
        throw glo::Exception_t(GLO_HERE, "Programmer " + std::to_string(number) +
                                             " is not attached (no " + path + ")");
    }
    std::istringstream in(text);
    ProgrammerConfig_t c;
    std::string line;
    while (std::getline(in, line)) {
        // Empty lines and lines starting with '#' are skipped; a key that appears twice takes its
        // last value.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            throw glo::Exception_t(GLO_HERE, "Bad line in " + path + ": " + line);
        }
        const std::string key = line.substr(0, eq);
        // The value is everything after the first '=', so a description may itself hold '='.
        const std::string value = line.substr(eq + 1);
        if (key == "description") {
            // A longer description from a hand-edited file is cut to 64 bytes rather than
            // rejected.
            c.Description = value.substr(0, kMaxDescription);
        } else if (key == "card") {
            c.Card = value;
        } else if (key == "read-disturb") {
            c.Faults.ReadDisturbRate = ParseRate(key, value, path);
        } else if (key == "seed") {
            c.Faults.Seed = ParseUnsigned(key, value, path);
        } else if (key == "hang-after") {
            c.Faults.HangAfter = ParseUnsigned(key, value, path);
        } else if (key == "vanish-after") {
            c.Faults.VanishAfter = ParseUnsigned(key, value, path);
        } else if (key == "power-cut-after") {
            c.Faults.PowerCutAfter = ParseUnsigned(key, value, path);
        } else if (key == "fail-request") {
            c.Faults.FailRequest = ParseUnsigned(key, value, path);
        } else if (key == "fail-error") {
            c.Faults.FailError = Narrow(ParseUnsigned(key, value, path), key, path);
        } else if (key == "garble-ack") {
            c.Faults.GarbleAck = ParseUnsigned(key, value, path);
        } else if (key == "power-cut-point") {
            c.Faults.PowerCutPoint = ParseRate(key, value, path);
        } else if (key == "timing") {
            // Any value but "on", including a misspelling, turns timing off.
            c.Timing.Enabled = value == "on";
        } else if (key == "read-us") {
            c.Timing.ReadMicros = Narrow(ParseUnsigned(key, value, path), key, path);
        } else if (key == "program-us") {
            c.Timing.ProgramMicros = Narrow(ParseUnsigned(key, value, path), key, path);
        } else if (key == "erase-us") {
            c.Timing.EraseMicros = Narrow(ParseUnsigned(key, value, path), key, path);
        } else if (key == "transfer-kbps") {
            c.Timing.TransferKBps =
                std::max<std::uint32_t>(1, Narrow(ParseUnsigned(key, value, path), key, path));
        }  // unknown keys are left for newer versions
    }
    return c;
}

void Bench_t::Save(unsigned number, const ProgrammerConfig_t& c) const {
    // Checked before writing because Load reads one line per key: a newline in the description
    // would start a new line in the file.
    if (c.Description.size() > kMaxDescription || c.Description.find('\n') != std::string::npos) {
        throw glo::Exception_t(GLO_HERE, "A description has at most 64 bytes on one line");
    }
    // An empty card name means no card and is allowed.
    if (!c.Card.empty() && !IsValidCardName(c.Card)) {
        throw glo::Exception_t(GLO_HERE, "Not a valid card name: '" + c.Card + "'");
    }
    std::ostringstream out;
    out << "description=" << c.Description << "\n";
    out << "card=" << c.Card << "\n";
    char rate[64];
    // 17 significant digits write every double so that strtod in Load reads back the same value.
    std::snprintf(rate, sizeof rate, "%.17g", c.Faults.ReadDisturbRate);
    out << "read-disturb=" << rate << "\n";
    out << "seed=" << c.Faults.Seed << "\n";
    out << "hang-after=" << c.Faults.HangAfter << "\n";
    out << "vanish-after=" << c.Faults.VanishAfter << "\n";
    out << "power-cut-after=" << c.Faults.PowerCutAfter << "\n";
    out << "fail-request=" << c.Faults.FailRequest << "\n";
    out << "fail-error=" << c.Faults.FailError << "\n";
    out << "garble-ack=" << c.Faults.GarbleAck << "\n";
    std::snprintf(rate, sizeof rate, "%.17g", c.Faults.PowerCutPoint);
    out << "power-cut-point=" << rate << "\n";
    out << "timing=" << (c.Timing.Enabled ? "on" : "off") << "\n";
    out << "read-us=" << c.Timing.ReadMicros << "\n";
    out << "program-us=" << c.Timing.ProgramMicros << "\n";
    out << "erase-us=" << c.Timing.EraseMicros << "\n";
    out << "transfer-kbps=" << c.Timing.TransferKBps << "\n";
    // Every key is written, so loading a saved file sets every field even when the reader's
    // defaults change.
    WriteWhole(ConfigPath(number), out.str());
}

void Bench_t::Detach(unsigned number) const {
    // Detaching a programmer that is not attached is not an error.
    if (::unlink(ConfigPath(number).c_str()) != 0 && errno != ENOENT) {
        ThrowFileError(GLO_HERE, ConfigPath(number));
    }
    ::unlink(FaultCountsPath(number).c_str());
}

void Bench_t::SaveFaultCounts(unsigned number, const usb::FaultCounts_t& counts) const {
    std::ostringstream out;
    out << "requests=" << counts.Requests << "\n";
    out << "bit-flips=" << counts.BitFlips << "\n";
    out << "hangs=" << counts.Hangs << "\n";
    out << "vanishes=" << counts.Vanishes << "\n";
    out << "power-cuts=" << counts.PowerCuts << "\n";
    out << "scripted=" << counts.Scripted << "\n";
    out << "garbled=" << counts.Garbled << "\n";
    WriteWhole(FaultCountsPath(number), out.str());
}

glo::Optional_t<usb::FaultCounts_t> Bench_t::LoadFaultCounts(unsigned number) const {
    const std::string path = FaultCountsPath(number);
    usb::FaultCounts_t counts;
    std::string line;
    try {
        std::string text;
        if (!bin::ReadConfigFile(path, text)) {
            return {};
        }
        std::istringstream in(text);
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            // Unlike Load, a line without '=' is skipped here rather than raising.
            if (eq == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, eq);
            // Every value must be a plain number; one bad value throws, and the catch below turns
            // that into an empty result so that a damaged counts file reads as no counts.
            const std::uint64_t value = ParseUnsigned(key, line.substr(eq + 1), path);
            if (key == "requests") {
                counts.Requests = value;
            } else if (key == "bit-flips") {
                counts.BitFlips = value;
            } else if (key == "hangs") {
                counts.Hangs = value;
            } else if (key == "vanishes") {
                counts.Vanishes = value;
            } else if (key == "power-cuts") {
                counts.PowerCuts = value;
            } else if (key == "scripted") {
                counts.Scripted = value;
            } else if (key == "garbled") {
                counts.Garbled = value;
            }
        }
    } catch (const glo::Exception_t&) {
        return {};
    }
    return counts;
}

std::vector<std::string> Bench_t::Cards() const {
    std::vector<std::string> names;
    const std::string dir = folder_ + "/cards";
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const std::string suffix = ".card";
        // Only names ending in ".card" with something before the suffix count; "card0.card" gives
        // "card0", a file named just ".card" is skipped.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    ::closedir(d);
    // readdir returns names in no set order; sorting gives callers a stable listing.
    std::sort(names.begin(), names.end());
    return names;
}

glo::Optional_t<unsigned> Bench_t::HolderOf(const std::string& cardName) const {
    // Looks at programmers in ascending number and returns the first holder; Load raises if an
    // attached programmer's file is bad.
    for (unsigned n : Attached()) {
        if (Load(n).Card == cardName) {
            return n;
        }
    }
    return {};
}

BenchLock_t::BenchLock_t(const Bench_t& bench, std::uint32_t timeoutMs) {
    const std::string path = bench.BenchLockPath();
    // The lock file is made on first use; the flock taken on it is dropped when fd_ is closed in
    // the destructor.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        ThrowFileError(GLO_HERE, path);
    }
    // Another change holds it only for a moment; a holder that keeps it is reported.
    constexpr auto kRetry = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Non-blocking tries every 5 ms until the deadline; with timeoutMs 0 a failed first try is
    // reported at once.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) {
            // An interrupted call is retried at once, without counting as a wait.
            continue;
        }
        // Errors other than "held by another" are raised as file errors right away, without
        // waiting for the deadline.
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            if (err != EWOULDBLOCK) {
                errno = err;
                ThrowFileError(GLO_HERE, path);
            }
            throw glo::Exception_t(GLO_HERE, "The bench " + bench.Folder() +
                                                 " is being changed by another process (" + path +
                                                 " stays locked)");
        }
        std::this_thread::sleep_for(kRetry);
    }
}

BenchLock_t::~BenchLock_t() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

ProgrammerLock_t::~ProgrammerLock_t() {
    Unlock();
}

namespace {

// A write lock on the whole file.
struct flock WholeFile() {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    // An l_len of 0 covers the file to its end however far it grows, so the lock takes in the pid
    // written below.
    whole.l_pid = 0;  // must be 0 for open-file-description locks
    return whole;
}

// The pid the holder wrote into its lock file; 0 when there is none yet.
long HolderPidOf(int fd) {
    // Zero-filled and read one byte short, so the text is always terminated; an empty or
    // unreadable file gives 0.
    char text[32] = {};
    if (::pread(fd, text, sizeof text - 1, 0) > 0) {
        return std::strtol(text, nullptr, 10);
    }
    return 0;
}

}  // namespace

bool ProgrammerLock_t::TryLock(const std::string& lockPath, long& holderPid) {
    holderPid = 0;
    // Any lock this object already holds is dropped first, so it never holds more than one.
    Unlock();
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ThrowFileError(GLO_HERE, lockPath);
    }
    struct flock whole = WholeFile();
    // F_OFD_SETLK does not wait; any failure, not only a lock held elsewhere, returns false.
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        // The holder may not have written its pid yet, in which case this reads 0.
        holderPid = HolderPidOf(fd);
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    // The old holder's pid is cleared before this one's is written, so a shorter pid leaves no
    // stale digits; a failed write is ignored and readers then see 0 or nothing.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t put = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    fd_ = fd;
    return true;
}

bool ProgrammerLock_t::IsHeld(const std::string& lockPath, long& holderPid) {
    holderPid = 0;
    // A missing file means no one has ever locked it, so it is reported free without being made.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;  // never locked
    }
    struct flock probe = WholeFile();
    // GETLK on a fresh descriptor reports a conflicting lock from any other open file description,
    // including one held by this process; a failing call counts as not held.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (held) {
        holderPid = HolderPidOf(fd);
    }
    ::close(fd);
    return held;
}

void ProgrammerLock_t::Unlock() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace usb::sim
